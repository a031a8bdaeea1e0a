/*
 * An opaque counted byte buffer: CFDataCreate copies the bytes in once, and the getters only read
 * them.
 */
#pragma once
// Bytes.

#include <CoreFoundation/CFBase.h>

typedef const struct __CFData* CFDataRef;

extern "C" {

CFTypeID CFDataGetTypeID(void);
// A copy of the bytes.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
}
