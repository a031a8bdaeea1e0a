#pragma once
// Core Graphics' geometry and its display services: the active displays, their bounds in the
// global display space (top-left of the main display at the origin, y downward); their UUIDs are
// ColorSync's.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGGeometry.h>
#include <stdint.h>

typedef uint32_t CGDirectDisplayID;
typedef CF_ENUM(int32_t, CGError) {
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001,
    kCGErrorInvalidConnection = 1002,
};

#define kCGNullDirectDisplay ((CGDirectDisplayID)0)

extern "C" {

// Up to maxDisplays ids into activeDisplays (the main display first) and their number; with a
// null list, only the number.
CGError CGGetActiveDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays, uint32_t* displayCount);
CGDirectDisplayID CGMainDisplayID(void);
// The display's rectangle in the global display space; an empty rectangle for an unknown id.
CGRect CGDisplayBounds(CGDirectDisplayID display);
// The caller's window-server session (kCGSessionOnConsoleKey true), owned by the caller; NULL
// when the process is in none, so no window of it can be seen. Here a session is an X display
// that takes connections (DISPLAY).
CFDictionaryRef CGSessionCopyCurrentDictionary(void);
}

// A CFBoolean of the session's dictionary.
extern "C" const CFStringRef kCGSessionOnConsoleKey;

#include <CoreGraphics/CGContext.h>
