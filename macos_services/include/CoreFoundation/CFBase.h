#pragma once
// Core Foundation's base: the counted value, its index and range, the allocator, retain and
// release, equality. Its objects are the same objects as Foundation's (toll-free bridged):
// CFRetain and CFRelease are retain and release. Every object is a runtime object: CFRetain and
// CFRelease count it, CFGetTypeID tells its kind.

#include <CoreFoundation/CFAvailability.h>
#include <stdbool.h>
#include <stdint.h>

typedef const void* CFTypeRef;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef uint16_t UniChar;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef const void* CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

extern "C" {

extern const CFAllocatorRef kCFAllocatorDefault;  // NULL: the one allocator

// Both stop the process when given NULL, as the system's do.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFTypeID CFGetTypeID(CFTypeRef cf);
// Strings equal by content, numbers by value, anything else by identity or isEqual:.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
}
