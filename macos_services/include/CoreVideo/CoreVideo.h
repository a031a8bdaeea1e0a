#pragma once
// Core Video: display links (CVDisplayLink.h), pixel buffers in memory (32BGRA, and 420f with its
// Y and CbCr planes) and a Metal texture cache that makes a texture of one plane (a copy here).

#include <CoreGraphics/CoreGraphics.h>
#include <CoreVideo/CVDisplayLink.h>
#include <Metal/MTLPixelFormat.h>
#include <stddef.h>
#include <stdint.h>

typedef uint32_t OSType;
// Four-character codes ('BGRA', '420f'), as numbers: a multi-character literal draws a warning.
enum : OSType {
    kCVPixelFormatType_32BGRA = 0x42475241,
    kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 0x34323066,
};
typedef uint64_t CVPixelBufferLockFlags;

// Objects of the runtime, released with CVBufferRelease (or CFRelease on a Mac).
typedef struct __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;
typedef CVImageBufferRef CVMetalTextureRef;
typedef struct __CVMetalTextureCache* CVMetalTextureCacheRef;

extern "C" {

// Planes: 32BGRA has one (4 bytes a pixel); 420f has Y (1 byte a pixel) and CbCr (2 bytes a
// pixel, half the width and height rounded up). Rows are packed.
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef pixelBufferAttributes, CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef pixelBuffer);
void CVPixelBufferRelease(CVPixelBufferRef pixelBuffer);
CVBufferRef CVBufferRetain(CVBufferRef buffer);
void CVBufferRelease(CVBufferRef buffer);
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags unlockFlags);
size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef pixelBuffer);  // 0 for a buffer that is not planar
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef allocator, CFDictionaryRef cacheAttributes, id metalDevice,
                                   CFDictionaryRef textureAttributes, CVMetalTextureCacheRef* cacheOut);
// A texture of `pixelFormat` (whose texel size must be the plane's) holding the plane's pixels.
CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef allocator, CVMetalTextureCacheRef textureCache,
                                                   CVImageBufferRef sourceImage, CFDictionaryRef textureAttributes,
                                                   MTLPixelFormat pixelFormat, size_t width, size_t height,
                                                   size_t planeIndex, CVMetalTextureRef* textureOut);
id CVMetalTextureGetTexture(CVMetalTextureRef image);
}
