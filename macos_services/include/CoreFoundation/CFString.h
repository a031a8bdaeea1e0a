#pragma once
// Strings: UTF-16 text, made from and read as UTF-8 (the one encoding known).

#include <CoreFoundation/CFBase.h>

typedef uint32_t CFStringEncoding;

typedef CF_ENUM(CFStringEncoding, CFStringBuiltInEncodings) { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {

CFTypeID CFStringGetTypeID(void);
// NULL when the bytes are not valid in the encoding (only UTF-8 is known).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFIndex CFStringGetLength(CFStringRef string);  // UTF-16 units
// Copies the string with a terminating NUL; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated bytes in the encoding, or NULL when they are not at hand in it
// (another encoding, or a NUL inside the string): callers then copy with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
}
