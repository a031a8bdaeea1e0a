#pragma once
// Core Animation's Metal layer, reached by name ("CAMetalLayer") through the runtime. The
// stand-in's layer hands out at most `maximumDrawableCount` drawables at a time, each a BGRA
// texture of the drawable size; presenting one keeps its pixels as the layer's shown frame.
//
// Of Metal it brings only the pixel format, as the SDK's does: a source that uses the rest
// includes <Metal/Metal.h>.

#include <CoreGraphics/CoreGraphics.h>
#include <Metal/MTLPixelFormat.h>

// 32 bits wide, as the SDK declares it: a message passes it as an unsigned int.
typedef CF_OPTIONS(unsigned int, CAAutoresizingMask) {
    kCALayerNotSizable = 0,
    kCALayerMinXMargin = 1,
    kCALayerWidthSizable = 2,
    kCALayerMaxXMargin = 4,
    kCALayerMinYMargin = 8,
    kCALayerHeightSizable = 16,
    kCALayerMaxYMargin = 32,
};
