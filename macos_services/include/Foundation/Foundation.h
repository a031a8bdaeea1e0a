#pragma once
// Foundation as C++ code reaches it: its classes (NSObject, NSString, NSProcessInfo,
// NSAutoreleasePool) exist at run time and are reached by class and selector name through
// the runtime; this header gives the types and constants beside them.

#include <CoreGraphics/CoreGraphics.h>
#include <limits.h>
#include <objc/message.h>
#include <objc/runtime.h>

typedef long NSInteger;
typedef unsigned long NSUInteger;

typedef struct _NSRange {
    NSUInteger location;
    NSUInteger length;
} NSRange;

static inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    NSRange range = {location, length};
    return range;
}
typedef double NSTimeInterval;

// NSGeometry: AppKit's rectangles are Core Graphics' (bottom-left origin, y upward).
typedef CGPoint NSPoint;
typedef CGSize NSSize;
typedef CGRect NSRect;

static const NSInteger NSNotFound = LONG_MAX;

typedef uint64_t NSActivityOptions;
enum : NSActivityOptions {
    NSActivityIdleDisplaySleepDisabled = (1ULL << 40),
    NSActivityIdleSystemSleepDisabled = (1ULL << 20),
    NSActivitySuddenTerminationDisabled = (1ULL << 14),
    NSActivityAutomaticTerminationDisabled = (1ULL << 15),
    NSActivityUserInitiated = (0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled),
    NSActivityUserInitiatedAllowingIdleSystemSleep = (NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled),
    NSActivityBackground = 0x000000FFULL,
    NSActivityLatencyCritical = 0xFF00000000ULL,
};

struct NSOperatingSystemVersion {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
};

typedef NSInteger NSProcessInfoThermalState;
enum : NSProcessInfoThermalState {
    NSProcessInfoThermalStateNominal = 0,
    NSProcessInfoThermalStateFair = 1,
    NSProcessInfoThermalStateSerious = 2,
    NSProcessInfoThermalStateCritical = 3,
};
