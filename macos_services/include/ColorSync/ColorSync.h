#pragma once
// ColorSync's display identities: a display's UUID, which stays the same across restarts while
// its Core Graphics id may not.

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Owned by the caller (CFRelease); NULL for an unknown display or one without an identity.
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(uint32_t displayID);

#ifdef __cplusplus
}
#endif
