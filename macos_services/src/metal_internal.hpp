#pragma once
// The stand-in Metal's objects: each Objective-C object holds one C++ record ("_impl") that
// its dealloc deletes. Shared by the device, the library and the command sources.

#include <Metal/Metal.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fatal.hpp"
#include "macos_services/testing/metal_rasterizer.hpp"
#include "runtime_internal.hpp"

namespace macos_services::metal {

// Retain and release that let nil pass.
inline id retain(id object) { return object ? send<id>(object, sel_registerName("retain")) : nil; }
inline void release(id object) {
    if (object)
        send(object, sel_registerName("release"));
}

struct Impl {
    virtual ~Impl() = default;
    // Called when the object goes: deletes the record, or keeps it for reuse.
    virtual void dispose() noexcept { delete this; }
};

// Records of one kind kept for reuse. A frame's command buffer, encoders, pass descriptors and
// drawables come back here when their objects go, keeping what they had grown (lists, pixels),
// so that a steady frame allocates none of them anew.
template <class T>
class Recycler {
public:
    // A kept record (reset by whoever gave it back) or a new one.
    std::unique_ptr<T> take() {
        {
            std::lock_guard lock(mutex_);
            if (!kept_.empty()) {
                T* record = kept_.back();
                kept_.pop_back();
                return std::unique_ptr<T>(record);
            }
        }
        return std::make_unique<T>();
    }
    void give(T* record) noexcept {
        std::lock_guard lock(mutex_);
        kept_.push_back(record);
    }
    static Recycler& of() {
        static auto* recycler = new Recycler;  // records outlive every object
        return *recycler;
    }

private:
    std::mutex mutex_;
    std::vector<T*> kept_;
};

struct TextureDescriptor : Impl {
    MTLTextureType type = MTLTextureType2D;
    MTLPixelFormat pixel_format = MTLPixelFormatRGBA8Unorm;
    NSUInteger width = 1;
    NSUInteger height = 1;
    NSUInteger sample_count = 1;
    MTLTextureUsage usage = MTLTextureUsageShaderRead;
    MTLStorageMode storage_mode = MTLStorageModeManaged;
};

struct Texture;

// The drawables of one layer share this: the texture that holds the layer's latest frame, whose
// unchanged tiles a new frame takes instead of shading them again.
struct FrameChain {
    std::mutex mutex;
    Texture* latest = nullptr;  // not retained: a texture clears it when it goes
    testing::RasterKept kept;   // tiles' content part-way, under what moves from frame to frame
};

// A new content version: unique in the process, so that a version names one texture's content.
std::uint64_t next_content_version() noexcept;

// Rows top to bottom; a multisampled texture keeps its samples of a pixel side by side.
struct Texture : Impl {
    MTLTextureType type = MTLTextureType2D;
    MTLPixelFormat pixel_format = MTLPixelFormatInvalid;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sample_count = 1;
    std::uint32_t bytes_per_pixel = 0;  // of one sample
    MTLTextureUsage usage = 0;
    MTLStorageMode storage_mode = MTLStorageModeShared;
    std::vector<std::uint8_t> bytes;
    // The content's version, new at each write. Tile digests describe the content of
    // `digest_version` (they are stale when it differs from `version`).
    std::uint64_t version = next_content_version();
    std::uint64_t digest_version = 0;
    std::vector<std::uint64_t> tile_digests;
    // The tiles that differ from the content `base_version` (a drawable's: the layer's frame
    // before it), one flag per tile; `base_version` 0 when every tile may differ.
    std::uint64_t base_version = 0;
    std::vector<std::uint8_t> changed_tiles;
    std::shared_ptr<FrameChain> chain;  // a drawable's; null for other textures
    ~Texture() override;
};

struct Buffer : Impl {
    std::vector<std::uint8_t> bytes;
    MTLResourceOptions options = 0;
};

// Bytes of one sample of a format; 0 for a format the stand-in does not know.
std::uint32_t bytes_per_pixel(MTLPixelFormat format) noexcept;

// The record behind an object of the stand-in (fatal for another object).
template <class T>
T& impl(id object) {
    void* value = nullptr;
    object_getInstanceVariable(object, "_impl", &value);
    auto* record = dynamic_cast<T*>(static_cast<Impl*>(value));
    if (!record)
        fatal(std::string("Metal: ") + object_getClassName(object) + " is not the object expected here");
    return *record;
}

// A new object of a registered stand-in class, owning the record.
id make_object(const char* class_name, std::unique_ptr<Impl> record);

// The drawing classes (libraries, pipelines, command buffers), added once the device exists.
void register_render_classes();

// Declares a stand-in class with its "_impl" and a dealloc that deletes it.
Class declare_class(const char* name);

template <class F>
void add_method(Class cls, const char* selector, F* imp, const char* types) {
    class_addMethod(cls, sel_registerName(selector), reinterpret_cast<IMP>(imp), types);
}

}  // namespace macos_services::metal
