#pragma once
// Core Animation's Metal layer, reached by name ("CAMetalLayer") through the runtime. The
// stand-in's layer hands out at most `maximumDrawableCount` drawables at a time, each a BGRA
// texture of the drawable size; presenting one keeps its pixels as the layer's shown frame.

#include <CoreGraphics/CoreGraphics.h>
#include <Metal/Metal.h>

// Options as the SDK declares them; their underlying type (NSUInteger here) is not checked against
// its header.
typedef CF_OPTIONS(NSUInteger, CAAutoresizingMask) {
    kCALayerNotSizable = 0,
    kCALayerMinXMargin = 1,
    kCALayerWidthSizable = 2,
    kCALayerMaxXMargin = 4,
    kCALayerMinYMargin = 8,
    kCALayerHeightSizable = 16,
    kCALayerMaxYMargin = 32,
};
