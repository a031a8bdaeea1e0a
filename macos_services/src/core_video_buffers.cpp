// The stand-in's Core Video pixel buffers and Metal texture cache: runtime objects holding a
// C++ record, as the stand-in's Metal objects do. A cache texture is a copy of the plane made
// when asked for, since nothing writes a buffer while a frame reads it here.
#include <CoreVideo/CoreVideo.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "class_building.hpp"
#include "metal_internal.hpp"

namespace macos_services::metal {

namespace {

// Sends release only when the object is non-null, so a destructor can run on a record whose object
// was never set.
void release(id object) {
    if (object)
        send(object, sel_named("release"));
}

// One tightly packed plane: each row is width * bytes_per_pixel bytes with no padding, so bytes
// holds width * height * bytes_per_pixel bytes.
struct Plane {
    std::size_t width = 0, height = 0, bytes_per_pixel = 0;
    std::vector<std::uint8_t> bytes;
};

// The record behind a _CVCPUPixelBuffer object. planar is set only for the biplanar 4:2:0 format,
// but planes always holds at least one entry.
struct PixelBuffer : Impl {
    OSType format = 0;
    std::size_t width = 0, height = 0;
    bool planar = false;
    std::vector<Plane> planes;
};

// Keeps the device retained at creation until the cache object is destroyed.
struct TextureCache : Impl {
    id device = nil;  // retained
    ~TextureCache() override { release(device); }
};

// Owns the texture returned by newTextureWithDescriptor: and releases it together with the
// wrapper.
struct CacheTexture : Impl {
    id texture = nil;  // owned
    ~CacheTexture() override { release(texture); }
};

// call_once registers the three classes a single time; each create function calls this before
// make_object names one of them.
void register_core_video_buffers() {
    static std::once_flag once;
    std::call_once(once, [] {
        objc_registerClassPair(declare_class("_CVCPUPixelBuffer"));
        objc_registerClassPair(declare_class("_CVCPUMetalTextureCache"));
        objc_registerClassPair(declare_class("_CVCPUMetalTexture"));
    });
}

// Casts away const so a Core Video reference can be messaged as the runtime object that
// make_object returned.
id object(const void* ref) { return static_cast<id>(const_cast<void*>(ref)); }

PixelBuffer& pixels(CVPixelBufferRef buffer) { return impl<PixelBuffer>(object(buffer)); }

// Returns null for an out-of-range index, so callers return 0 or fail; for example, index 1 on a
// BGRA buffer gives null.
const Plane* plane_of(CVPixelBufferRef buffer, std::size_t index) {
    const auto& p = pixels(buffer);
    return index < p.planes.size() ? &p.planes[index] : nullptr;
}

}  // namespace

}  // namespace macos_services::metal

using namespace macos_services;
using namespace macos_services::metal;

extern "C" {

// The allocator and attributes are ignored. A missing out pointer or a zero dimension fails before
// anything is allocated.
CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType format, CFDictionaryRef,
                             CVPixelBufferRef* out) {
    if (!out || width == 0 || height == 0)
        return kCVReturnInvalidArgument;
    auto record = std::make_unique<PixelBuffer>();
    record->format = format;
    record->width = width;
    record->height = height;
    // Each plane starts zero-filled, sized w * h * bpp bytes.
    auto plane = [](std::size_t w, std::size_t h, std::size_t bpp) {
        return Plane{w, h, bpp, std::vector<std::uint8_t>(w * h * bpp)};
    };
    if (format == kCVPixelFormatType_32BGRA) {
        record->planes.push_back(plane(width, height, 4));
    } else if (format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
        record->planar = true;
        record->planes.push_back(plane(width, height, 1));
        // The chroma plane halves each side, rounding up, and stores two bytes per pixel; a 5x3
        // buffer gets a 3x2 chroma plane of 12 bytes.
        record->planes.push_back(plane((width + 1) / 2, (height + 1) / 2, 2));
    } else {
        return kCVReturnInvalidPixelFormat;
    }
    register_core_video_buffers();
    *out = reinterpret_cast<CVPixelBufferRef>(make_object("_CVCPUPixelBuffer", std::move(record)));
    return kCVReturnSuccess;
}

CVBufferRef CVBufferRetain(CVBufferRef buffer) {
    if (buffer)
        send<id>(object(buffer), sel_registerName("retain"));
    return buffer;
}
void CVBufferRelease(CVBufferRef buffer) {
    if (buffer)
        send(object(buffer), sel_registerName("release"));
}
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) { return CVBufferRetain(buffer); }
void CVPixelBufferRelease(CVPixelBufferRef buffer) { CVBufferRelease(buffer); }

// Locking only checks for null: the bytes stay in place for the buffer's whole life, and nothing
// is mapped or copied.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
    return buffer ? kCVReturnSuccess : kCVReturnInvalidArgument;
}
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
    return buffer ? kCVReturnSuccess : kCVReturnInvalidArgument;
}
size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) { return pixels(buffer).width; }
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) { return pixels(buffer).height; }
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) { return pixels(buffer).format; }
// A BGRA buffer reports 0 planes, yet the per-plane calls still answer for index 0.
size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
    return pixels(buffer).planar ? pixels(buffer).planes.size() : 0;
}
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t index) {
    const Plane* p = plane_of(buffer, index);
    return p ? p->width : 0;
}
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t index) {
    const Plane* p = plane_of(buffer, index);
    return p ? p->height : 0;
}
// Points into the plane's vector. The pointer stays valid while the buffer lives, because planes
// are never resized after creation.
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, size_t index) {
    auto& p = pixels(buffer);
    return index < p.planes.size() ? p.planes[index].bytes.data() : nullptr;
}
// Rows are packed, so a BGRA plane 10 pixels wide has 40 bytes per row.
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, size_t index) {
    const Plane* p = plane_of(buffer, index);
    return p ? p->width * p->bytes_per_pixel : 0;
}

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef, CFDictionaryRef, id device, CFDictionaryRef,
                                   CVMetalTextureCacheRef* out) {
    if (!out || !device)
        return kCVReturnInvalidArgument;
    register_core_video_buffers();
    auto record = std::make_unique<TextureCache>();
    record->device = send<id>(device, sel_registerName("retain"));
    *out = reinterpret_cast<CVMetalTextureCacheRef>(make_object("_CVCPUMetalTextureCache", std::move(record)));
    return kCVReturnSuccess;
}

// The texture must match the chosen plane exactly. Its format's bytes per pixel (as
// bytes_per_pixel gives it), width and height must all agree, so the chroma plane of a 1920x1080
// buffer needs 960x540 and a 2-byte format.
CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef, CVMetalTextureCacheRef cache, CVImageBufferRef image,
                                                   CFDictionaryRef, MTLPixelFormat format, size_t width, size_t height,
                                                   size_t plane_index, CVMetalTextureRef* out) {
    if (!out || !cache || !image)
        return kCVReturnInvalidArgument;
    const Plane* plane = plane_of(image, plane_index);
    if (!plane || plane->bytes_per_pixel != bytes_per_pixel(format) || width != plane->width || height != plane->height)
        return kCVReturnInvalidArgument;
    // The descriptor comes from new and is released as soon as the texture exists.
    id descriptor = send<id>(reinterpret_cast<id>(objc_getClass("MTLTextureDescriptor")), sel_registerName("new"));
    send(descriptor, sel_registerName("setWidth:"), NSUInteger(width));
    send(descriptor, sel_registerName("setHeight:"), NSUInteger(height));
    send(descriptor, sel_registerName("setPixelFormat:"), format);
    id texture =
        send<id>(impl<TextureCache>(object(cache)).device, sel_registerName("newTextureWithDescriptor:"), descriptor);
    send(descriptor, sel_registerName("release"));
    // Copies the whole plane into mip level 0 once, at creation; later writes to the pixel buffer
    // do not reach this texture.
    send(texture, sel_registerName("replaceRegion:mipmapLevel:withBytes:bytesPerRow:"),
         MTLRegionMake2D(0, 0, width, height), NSUInteger{0}, static_cast<const void*>(plane->bytes.data()),
         NSUInteger(width * plane->bytes_per_pixel));
    auto record = std::make_unique<CacheTexture>();
    record->texture = texture;
    *out = reinterpret_cast<CVMetalTextureRef>(make_object("_CVCPUMetalTexture", std::move(record)));
    return kCVReturnSuccess;
}

// Returns the texture without retaining it, so it is usable only while the CVMetalTexture lives; a
// null reference gives nil.
id CVMetalTextureGetTexture(CVMetalTextureRef image) { return image ? impl<CacheTexture>(object(image)).texture : nil; }
}
