#pragma once
// Core Foundation's base: the counted value, its index type, retain and release, equality,
// UUIDs and booleans. Its objects are the same objects as Foundation's (toll-free bridged):
// CFRetain and CFRelease are retain and release.

#include <CoreFoundation/CFAvailability.h>
#include <stdint.h>

typedef const void* CFTypeRef;
typedef const struct __CFUUID* CFUUIDRef;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef const struct __CFBoolean* CFBooleanRef;

typedef struct {
    uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    uint8_t byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

extern "C" {

// Both stop the process when given NULL, as the system's do.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// Equal by identity or by isEqual:.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);
}
