// The Metal renderer: pooled instance buffers, the pipelines, and the draw of a scene.
//
// Sections: Objective-C messages and buffers, GPU records and bounds, frame completion and
// the device, path sprites, instance buffer pool, instance buffer writer, renderer setup,
// drawing a frame (its upload, the encoding of each batch kind, its completion), surfaces,
// creating a renderer.
#include "lumo_apple/metal_renderer.hpp"

#include <CoreGraphics/CoreGraphics.h>
#include <CoreVideo/CoreVideo.h>
#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo_apple/block_ptr.hpp"
#include "lumo_apple/shader_source.hpp"
#include "objc_send.hpp"

namespace lumo_apple {

namespace {

// ---- Objective-C messages and buffers ----
constexpr std::string_view LOG_TARGET = "lumo_apple::metal_renderer";

// Looks up an Objective-C class by name and returns it as an object, so class methods such as
// alloc or new can be sent to it.
id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }
// The string comes from a class convenience constructor, so by Cocoa's ownership rules the caller
// does not own it and never releases it.
id ns_string(const char* text) { return send<id>(cls("NSString"), "stringWithUTF8String:", text); }
// Skips nil, so members that were never created, or that were cleared with std::exchange, can be
// passed without checks.
void release_object(id object) {
    if (object)
        send(object, "release");
}

// With unified memory, buffers use shared storage with write-combined CPU caching, since the CPU
// only writes them. Otherwise they use managed storage, whose CPU writes have to be announced with
// didModifyRange: (see InstanceBufferWriter::finish).
MTLResourceOptions buffer_options(bool unified_memory) {
    return unified_memory ? MTLResourceOptions{MTLResourceCPUCacheModeWriteCombined | MTLResourceStorageModeShared}
                          : MTLResourceOptions{MTLResourceStorageModeManaged};
}

// The new buffer belongs to the caller. It is given back through the pool or released with
// release_object.
id new_metal_buffer(id device, std::size_t size, bool unified_memory) {
    return send<id>(device, "newBufferWithLength:options:", NSUInteger{size}, buffer_options(unified_memory));
}

// Rounds up to the next multiple of INSTANCE_ALIGNMENT. 0 stays 0, and a value already on a
// multiple is unchanged.
std::size_t align_up(std::size_t value) {
    return (value + INSTANCE_ALIGNMENT - 1) / INSTANCE_ALIGNMENT * INSTANCE_ALIGNMENT;
}

// 0 and 1 both give 1. Otherwise this is the smallest power of two not below the value: 3000 gives
// 4096, and 4096 stays 4096.
std::size_t next_power_of_two(std::size_t value) { return value <= 1 ? 1 : std::bit_ceil(value); }

// ---- GPU records and bounds ----
// The GPU records the renderer builds itself; the other instance records are the scene's own.
struct PathRasterizationVertex {
    // One entry per path vertex. It carries the path's fill and clipped bounds beside the
    // positions, so the rasterisation pass reads everything from this single buffer; the
    // static_assert below pins its size.
    lumo::Point<lumo::ScaledPixels> xy_position;
    lumo::Point<float> st_position;
    lumo::Background color;
    lumo::Bounds<lumo::ScaledPixels> bounds;
};
// The part of a PaintSurface that goes into the surfaces instance array: its bounds and content
// mask, 32 bytes per surface.
struct SurfaceBounds {
    lumo::Bounds<lumo::ScaledPixels> bounds;
    lumo::ContentMask<lumo::ScaledPixels> content_mask;
};
// These sizes are the strides the instance arrays are uploaded with. If a record changes size,
// compilation fails here instead of the GPU reading at the wrong stride.
static_assert(sizeof(PathSprite) == 16 && sizeof(SurfaceBounds) == 32);
static_assert(sizeof(PathRasterizationVertex) == 16 + sizeof(lumo::Background) + 16);
static_assert(sizeof(lumo::Quad) == 160 && sizeof(lumo::Shadow) == 112 && sizeof(lumo::Underline) == 64 &&
              sizeof(lumo::MonochromeSprite) == 112 && sizeof(lumo::PolychromeSprite) == 96);

// Two 32-bit integers, 8 bytes, which matches the length given to each setVertexBytes: call that
// passes it.
struct Viewport {
    std::int32_t width, height;
};

// A float's place in the total order of 32-bit floats.
std::int32_t total_order_key(float value) {
    // For a negative float, bits >> 31 is -1, which becomes 0x7FFFFFFF after the unsigned shift,
    // so the XOR flips every bit but the sign. More negative floats then get smaller keys. For
    // example -0.0 (0x80000000) maps to -1, just below +0.0 at 0.
    auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
// On equal keys a is returned. Because -0.0 ranks below +0.0, total_max(-0.0f, 0.0f) gives +0.0.
float total_max(float a, float b) { return total_order_key(a) >= total_order_key(b) ? a : b; }
float total_min(float a, float b) { return total_order_key(a) <= total_order_key(b) ? a : b; }

using lumo::ScaledPixels;

// A negative extent is clamped to zero, so disjoint rectangles give an empty size. For example x0
// = 10, x1 = 4 gives width 0 at x = 10.
lumo::Bounds<ScaledPixels> from_corners(float x0, float y0, float x1, float y1) {
    return {{ScaledPixels(x0), ScaledPixels(y0)},
            {ScaledPixels(total_max(x1 - x0, 0.0f)), ScaledPixels(total_max(y1 - y0, 0.0f))}};
}

// The smallest rectangle covering both. a at (0,0) sized 10×10 and b at (5,20) sized 10×5 give
// (0,0) sized 15×25.
lumo::Bounds<ScaledPixels> union_bounds(const lumo::Bounds<ScaledPixels>& a, const lumo::Bounds<ScaledPixels>& b) {
    const float x0 = total_min(a.origin.x.value, b.origin.x.value);
    const float y0 = total_min(a.origin.y.value, b.origin.y.value);
    const float x1 = total_max(a.origin.x.value + a.size.width.value, b.origin.x.value + b.size.width.value);
    const float y1 = total_max(a.origin.y.value + a.size.height.value, b.origin.y.value + b.size.height.value);
    return from_corners(x0, y0, x1, y1);
}

// ---- Frame completion and the device ----
// What a completion handler's block holds: the pool and the frame's last buffer, given back
// when the block runs. The renderer keeps its blocks and gives one to each frame once every
// command buffer that had it let it go; a buffer whose handler never ran (its command buffer
// was dropped uncommitted) is released then, or with the block.
struct Completion {
    // Shared with the pool's other holders, so a handler that runs later still has a pool to
    // return its buffer to.
    std::shared_ptr<InstanceBufferPool> pool;
    // Empty (null metal_buffer) while no frame's buffer is waiting on this block.
    InstanceBuffer buffer;

    explicit Completion(std::shared_ptr<InstanceBufferPool> p) : pool(std::move(p)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Hands the buffer to the pool, which keeps it only if its size is still current. The exchange
    // leaves this empty, so a second call does nothing.
    void complete() {
        if (buffer.metal_buffer)
            pool->release(std::exchange(buffer, {}));
    }
    // Drops a buffer whose handler never ran.
    void drop() {
        if (buffer.metal_buffer)
            release_object(std::exchange(buffer, {}).metal_buffer);
    }
    // A buffer still held when the block itself goes away is released, not pooled.
    ~Completion() { drop(); }
};

// Ranks each device by (removable, not low-power) and keeps the smallest key, with false before
// true. A built-in low-power GPU (false,false) wins over a built-in discrete one (false,true),
// which wins over any removable one. On equal keys the first device stays.
id choose_device() {
    id devices = MTLCopyAllDevices();
    const NSUInteger count = devices ? send<NSUInteger>(devices, "count") : 0;
    id best = nil;
    std::pair<bool, bool> best_key{};
    for (NSUInteger i = 0; i < count; ++i) {
        id device = send<id>(devices, "objectAtIndex:", i);
        const std::pair<bool, bool> key{send<bool>(device, "isRemovable"), !send<bool>(device, "isLowPower")};
        if (!best || key < best_key) {
            best = device;
            best_key = key;
        }
    }
    // The copied array owns its devices and is released just below, so the chosen device is
    // retained first to outlive it.
    if (best)
        send(best, "retain");
    release_object(devices);
    if (best)
        return best;
    // Reached when enumeration gives no device at all. Here the system default device is tried,
    // and the process exits if that also fails.
    lumo::log::error(LOG_TARGET, "Unable to enumerate Metal devices; attempting to use system default device");
    id device = MTLCreateSystemDefaultDevice();
    if (!device) {
        lumo::log::error(LOG_TARGET, "unable to access a compatible graphics device");
        std::exit(1);
    }
    return device;
}

}  // namespace

// ---- Path sprites ----
lumo::Bounds<ScaledPixels> clipped_bounds(const lumo::Path& path) {
    // The intersection of the path's bounds and its content mask. When they do not overlap,
    // from_corners gives a zero size.
    const auto& b = path.bounds;
    const auto& m = path.content_mask.bounds;
    const float x0 = total_max(b.origin.x.value, m.origin.x.value);
    const float y0 = total_max(b.origin.y.value, m.origin.y.value);
    const float x1 = total_min(b.origin.x.value + b.size.width.value, m.origin.x.value + m.size.width.value);
    const float y1 = total_min(b.origin.y.value + b.size.height.value, m.origin.y.value + m.size.height.value);
    return from_corners(x0, y0, x1, y1);
}

// When the first and last paths share an order, each path gets its own sprite. Otherwise one
// sprite covers the union of every clipped bound. Orders 5,5,5 give three sprites; orders 5,…,6
// give one.
void path_sprites(std::span<const lumo::Path> paths, std::vector<PathSprite>& sprites) {
    // The vector is scratch reused across batches, so it is cleared first. An empty span leaves it
    // empty, and no instances get drawn.
    sprites.clear();
    if (paths.empty())
        return;
    if (paths.back().order == paths.front().order) {
        for (const auto& path : paths)
            sprites.push_back({clipped_bounds(path)});
        return;
    }
    auto bounds = clipped_bounds(paths.front());
    for (const auto& path : paths.subspan(1))
        bounds = union_bounds(bounds, clipped_bounds(path));
    sprites.push_back({bounds});
}

// ---- Instance buffer pool ----

InstanceBufferPool::~InstanceBufferPool() {
    // Only idle buffers are here. Buffers lent out come back through release or are released by
    // whoever holds them.
    for (id buffer : buffers_)
        release_object(buffer);
}

// Locked because release is called from command buffer completion handlers, which Metal runs on
// its own threads, while the render thread reads and resizes.
std::size_t InstanceBufferPool::buffer_size() const {
    std::lock_guard lock(mutex_);
    return buffer_size_;
}

std::size_t InstanceBufferPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

// Reuses the most recently returned buffer, else makes a new one. The size that comes with it lets
// release tell later whether the pool has been resized since.
InstanceBuffer InstanceBufferPool::acquire(id device, bool unified_memory) {
    std::lock_guard lock(mutex_);
    if (!buffers_.empty()) {
        id buffer = buffers_.back();
        buffers_.pop_back();
        return {buffer, buffer_size_};
    }
    return {new_metal_buffer(device, buffer_size_, unified_memory), buffer_size_};
}

// Changing the size drops every idle buffer of the old size. Buffers still lent out come back with
// the old size, and release frees them instead of pooling them.
InstanceBuffer InstanceBufferPool::acquire_resized(id device, bool unified_memory, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (buffer_size_ != size) {
        lumo::log::info(LOG_TARGET, "increased instance buffer size to {}", size);
        for (id buffer : buffers_)
            release_object(buffer);
        buffers_.clear();
        buffer_size_ = size;
    }
    if (!buffers_.empty()) {
        id buffer = buffers_.back();
        buffers_.pop_back();
        return {buffer, buffer_size_};
    }
    return {new_metal_buffer(device, buffer_size_, unified_memory), buffer_size_};
}

// Only buffers of the current size rejoin the pool. The lock is dropped before a stale buffer is
// released, so the Objective-C release runs outside the lock.
void InstanceBufferPool::release(InstanceBuffer buffer) {
    std::unique_lock lock(mutex_);
    if (buffer.size == buffer_size_) {
        buffers_.push_back(buffer.metal_buffer);
        return;
    }
    lock.unlock();
    release_object(buffer.metal_buffer);
}

// ---- Instance buffer writer ----

InstanceBufferWriter::InstanceBufferWriter(id device, std::shared_ptr<InstanceBufferPool> pool, bool unified_memory)
    : device_(device), pool_(std::move(pool)), unified_memory_(unified_memory) {
    // Every writer starts with one pooled buffer, so its first write needs no growth unless the
    // data exceeds the pool's size.
    current_ = pool_->acquire(device_, unified_memory_);
}

// Covers frames that end in error before finish or take_current. After take_current, current_ is
// empty and release_object skips it.
InstanceBufferWriter::~InstanceBufferWriter() {
    for (auto& r : replaced_)
        release_object(r.buffer.metal_buffer);
    release_object(current_.metal_buffer);
}

// The first array goes at offset 0 and each later one at the next aligned offset. When it does not
// fit, grow swaps in a larger buffer and the array starts at 0 there. Placements returned earlier
// keep pointing at the buffers they were written to.
lumo::Result<InstanceBufferWriter::Placement> InstanceBufferWriter::write(const void* bytes, std::size_t size) {
    std::size_t start = first_ ? 0 : align_up(offset_);
    first_ = false;
    // start is compared first so that current_.size - start cannot wrap around when the aligned
    // offset already lies past the end.
    if (start > current_.size || size > current_.size - start) {
        if (auto grown = grow(size); !grown)
            return std::unexpected(std::move(grown.error()));
        start = 0;
    }
    // A zero-size array copies nothing but still gets a placement, so every binding names a
    // buffer.
    if (size > 0)
        std::memcpy(static_cast<std::uint8_t*>(send<void*>(current_.metal_buffer, "contents")) + start, bytes, size);
    offset_ = start + size;
    return Placement{current_.metal_buffer, start};
}

// The target doubles the pool's size, or is the power of two that holds the request if that is
// larger, capped at the maximum. With pool size 1024 and need 3000: max(2048, 4096) = 4096.
lumo::Result<void> InstanceBufferWriter::grow(std::size_t needed) {
    const std::size_t target =
        std::min(std::max(2 * pool_->buffer_size(), next_power_of_two(needed)), MAX_INSTANCE_BUFFER_SIZE);
    // A single request above the cap can never fit. It fails here instead of allocating a buffer
    // that is still too small.
    if (target < needed)
        return lumo::fail("instance buffer needs {} bytes, above the maximum of {}", needed, MAX_INSTANCE_BUFFER_SIZE);
    // If the current buffer is already as large as the target, the cap has been reached and no
    // bigger buffer exists. Failing here stops write from growing in a loop.
    if (current_.size >= target)
        return lumo::fail("frame instance data exceeds the {}-byte maximum", MAX_INSTANCE_BUFFER_SIZE);
    InstanceBuffer next = pool_->acquire_resized(device_, unified_memory_, target);
    // The replaced buffer is kept with its used byte count, so finish can flush those bytes and
    // earlier placements stay valid until then.
    replaced_.push_back({current_, offset_});
    current_ = next;
    offset_ = 0;
    return {};
}

// With managed storage, each buffer's written range is announced before the GPU reads it. Replaced
// buffers are then released: the frame's retains, and the command buffer's own references, keep
// the bound ones alive.
void InstanceBufferWriter::finish() {
    if (!unified_memory_) {
        for (auto& r : replaced_)
            if (r.used > 0)
                send(r.buffer.metal_buffer, "didModifyRange:", NSRange{0, r.used});
        if (offset_ > 0)
            send(current_.metal_buffer, "didModifyRange:", NSRange{0, offset_});
    }
    for (auto& r : replaced_)
        release_object(r.buffer.metal_buffer);
    replaced_.clear();
}

// Hands the current buffer to the caller. The writer's destructor then finds it empty and releases
// nothing.
InstanceBuffer InstanceBufferWriter::take_current() { return std::exchange(current_, {}); }

// ---- Renderer setup ----

namespace {

// How a pipeline blends into its target; the sprites' and quads' blending by default.
struct PipelineBlending {
    // Source alpha is always blended with One, and destination RGB always with
    // one-minus-source-alpha. Only the factors here vary per pipeline.
    MTLBlendFactor source_rgb = MTLBlendFactorSourceAlpha;
    MTLBlendFactor destination_alpha = MTLBlendFactorOne;
    NSUInteger raster_sample_count = 0;  // 0: the descriptor's own
};

// Compiles one pipeline from the library's named functions for a single BGRA8 colour attachment
// with additive blending. A missing function or a failed pipeline is fatal, since the renderer
// cannot draw without it.
id build_pipeline_state(id device, id library, const char* label, const char* vertex_name, const char* fragment_name,
                        PipelineBlending blending = {}) {
    id vertex = send<id>(library, "newFunctionWithName:", ns_string(vertex_name));
    if (!vertex)
        base::fatal("error locating vertex function");
    id fragment = send<id>(library, "newFunctionWithName:", ns_string(fragment_name));
    if (!fragment)
        base::fatal("error locating fragment function");
    // Owned through alloc/init, and released with both functions once the state exists, since the
    // state needs none of them afterwards.
    id descriptor = send<id>(send<id>(cls("MTLRenderPipelineDescriptor"), "alloc"), "init");
    send(descriptor, "setLabel:", ns_string(label));
    send(descriptor, "setVertexFunction:", vertex);
    send(descriptor, "setFragmentFunction:", fragment);
    id attachment = send<id>(send<id>(descriptor, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
    send(attachment, "setPixelFormat:", MTLPixelFormat{MTLPixelFormatBGRA8Unorm});
    send(attachment, "setBlendingEnabled:", true);
    send(attachment, "setRgbBlendOperation:", MTLBlendOperation{MTLBlendOperationAdd});
    send(attachment, "setAlphaBlendOperation:", MTLBlendOperation{MTLBlendOperationAdd});
    send(attachment, "setSourceRGBBlendFactor:", blending.source_rgb);
    send(attachment, "setSourceAlphaBlendFactor:", MTLBlendFactor{MTLBlendFactorOne});
    send(attachment, "setDestinationRGBBlendFactor:", MTLBlendFactor{MTLBlendFactorOneMinusSourceAlpha});
    send(attachment, "setDestinationAlphaBlendFactor:", blending.destination_alpha);
    // Only the path rasterisation pipeline sets a sample count. It must match the multisampled
    // intermediate texture that path_pass attaches.
    if (blending.raster_sample_count != 0) {
        send(descriptor, "setRasterSampleCount:", blending.raster_sample_count);
        send(descriptor, "setAlphaToCoverageEnabled:", false);
    }
    id error = nil;
    id state = send<id>(device, "newRenderPipelineStateWithDescriptor:error:", descriptor, &error);
    release_object(descriptor);
    release_object(vertex);
    release_object(fragment);
    if (!state)
        base::fatal("could not create render pipeline state");
    return state;
}

}  // namespace

// Per-frame lists kept between frames, so a frame allocates nothing of its own after warm-up.
struct MetalRenderer::Scratch {
    // A completion handler kept for the frames: the block and what it captured.
    struct CompletionBlock {
        // The block captures the same Completion. Its use count tells release_on_completion
        // whether any command buffer still holds a copy of it.
        std::shared_ptr<Completion> completion;
        BlockPtr<void(id)> block;
    };
    // One entry per completion block ever needed. A block whose command buffer is done is reused,
    // so the list only grows while frames overlap on the GPU.
    std::vector<CompletionBlock> completions;
    std::vector<SurfaceBounds> surface_bounds;
    // Retained buffers of the frame being encoded. ReleaseAll empties this list when render_frame
    // returns.
    std::vector<id> bound_buffers;
    std::vector<PathRasterizationVertex> path_vertices;
    std::vector<PathSprite> path_sprites;
};

// The layer, capabilities, library and pipelines are set up in that order because later steps read
// earlier results: the pipelines need the library and path_sample_count_, and the atlas needs
// memoryless_allowed_.
MetalRenderer::MetalRenderer(std::shared_ptr<InstanceBufferPool> pool, bool transparent)
    : instance_buffer_pool_(std::move(pool)), scratch_(std::make_unique<Scratch>()), opaque_(!transparent) {
    device_ = choose_device();

    layer_ = send<id>(send<id>(cls("CAMetalLayer"), "alloc"), "init");
    send(layer_, "setDevice:", device_);
    send(layer_, "setPixelFormat:", MTLPixelFormat{MTLPixelFormatBGRA8Unorm});
    send(layer_, "setOpaque:", opaque_);
    // With no drawable timeout, nextDrawable waits until one of the three drawables is free
    // instead of giving up after a time limit.
    send(layer_, "setMaximumDrawableCount:", NSUInteger{3});
    send(layer_, "setAllowsNextDrawableTimeout:", false);
    send(layer_, "setNeedsDisplayOnBoundsChange:", true);
    send(layer_, "setAutoresizingMask:", CAAutoresizingMask{kCALayerWidthSizable | kCALayerHeightSizable});

    // Apple GPU family support both allows the memoryless multisample texture and selects shared
    // storage for the atlas textures further down.
    memoryless_allowed_ = send<bool>(device_, "supportsFamily:", MTLGPUFamily{MTLGPUFamilyApple1});
    unified_memory_ = send<bool>(device_, "hasUnifiedMemory");

    id error = nil;
    // Copied into a std::string so that c_str gives a null-terminated buffer to convert.
    const std::string source(shader_source());
    id library = send<id>(device_, "newLibraryWithSource:options:error:", ns_string(source.c_str()), id{nil}, &error);
    if (!library) {
        // The source meets Apple's compiler only here, at run time: its message is the diagnosis.
        id text = error ? send<id>(error, "localizedDescription") : id{nil};
        const char* message = text ? send<const char*>(text, "UTF8String") : nullptr;
        base::fatal(fmt::format("error building metal library: {}", message ? message : "no error given"));
    }

    // Two triangles covering the unit square, (0,0)(1,0)(0,1) and (0,1)(1,1)(1,0). Every instanced
    // draw uses these six vertices.
    static constexpr float UNIT_VERTICES[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    unit_vertices_ = send<id>(device_, "newBufferWithBytes:length:options:", static_cast<const void*>(UNIT_VERTICES),
                              NSUInteger{sizeof(UNIT_VERTICES)}, buffer_options(unified_memory_));

    // The path rasterisation pipeline multisamples and accumulates coverage premultiplied; the
    // path sprites then composite it, premultiplied too.
    paths_rasterization_pipeline_ = build_pipeline_state(
        device_, library, "paths_rasterization", "path_rasterization_vertex", "path_rasterization_fragment",
        {MTLBlendFactorOne, MTLBlendFactorOneMinusSourceAlpha, NSUInteger{path_sample_count_}});
    // Composites the rasterised paths with One/One source factors, matching the premultiplied
    // coverage in the intermediate texture.
    path_sprites_pipeline_ = build_pipeline_state(device_, library, "path_sprites", "path_sprite_vertex",
                                                  "path_sprite_fragment", {MTLBlendFactorOne, MTLBlendFactorOne});
    shadows_pipeline_ = build_pipeline_state(device_, library, "shadows", "shadow_vertex", "shadow_fragment");
    quads_pipeline_ = build_pipeline_state(device_, library, "quads", "quad_vertex", "quad_fragment");
    underlines_pipeline_ =
        build_pipeline_state(device_, library, "underlines", "underline_vertex", "underline_fragment");
    monochrome_sprites_pipeline_ = build_pipeline_state(device_, library, "monochrome_sprites",
                                                        "monochrome_sprite_vertex", "monochrome_sprite_fragment");
    polychrome_sprites_pipeline_ = build_pipeline_state(device_, library, "polychrome_sprites",
                                                        "polychrome_sprite_vertex", "polychrome_sprite_fragment");
    surfaces_pipeline_ = build_pipeline_state(device_, library, "surfaces", "surface_vertex", "surface_fragment");
    bgra_surfaces_pipeline_ =
        build_pipeline_state(device_, library, "bgra_surfaces", "surface_vertex", "bgra_surface_fragment");
    release_object(library);

    command_queue_ = send<id>(device_, "newCommandQueue");
    // The atlas retains the device itself. memoryless_allowed_ is its shared-storage flag.
    sprite_atlas_ = std::make_shared<MetalAtlas>(device_, memoryless_allowed_);
    CVMetalTextureCacheRef cache = nullptr;
    // Surfaces get their Metal textures from this CoreVideo cache. Failing to create it is fatal.
    if (CVMetalTextureCacheCreate(nullptr, nullptr, device_, nullptr, &cache) != kCVReturnSuccess)
        base::fatal("called `Result::unwrap()` on an `Err` value");
    if (!cache)
        base::fatal("Attempted to create a NULL object.");
    // Stored as an object so the destructor can release it with the others.
    texture_cache_ = reinterpret_cast<id>(cache);
}

// Releases every object the renderer created. The atlas goes before the device, and the device is
// released last.
MetalRenderer::~MetalRenderer() {
    for (id object : {layer_, texture_cache_, path_intermediate_texture_, path_intermediate_msaa_texture_,
                      paths_rasterization_pipeline_, path_sprites_pipeline_, shadows_pipeline_, quads_pipeline_,
                      underlines_pipeline_, monochrome_sprites_pipeline_, polychrome_sprites_pipeline_,
                      surfaces_pipeline_, bgra_surfaces_pipeline_, unit_vertices_, command_queue_})
        release_object(object);
    sprite_atlas_.reset();
    release_object(device_);
}

id MetalRenderer::new_command_encoder_for_texture(id command_buffer, id texture, std::int32_t width,
                                                  std::int32_t height, const double* clear_color) {
    // A fresh descriptor each time, from a convenience constructor, so nothing here releases it.
    id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
    id attachment = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
    send(attachment, "setTexture:", texture);
    send(attachment, "setStoreAction:", MTLStoreAction{MTLStoreActionStore});
    // A null clear colour loads what the target already holds. The pass reopened after paths
    // relies on this to keep the earlier drawing.
    if (clear_color) {
        send(attachment, "setLoadAction:", MTLLoadAction{MTLLoadActionClear});
        send(attachment,
             "setClearColor:", MTLClearColorMake(clear_color[0], clear_color[1], clear_color[2], clear_color[3]));
    } else {
        send(attachment, "setLoadAction:", MTLLoadAction{MTLLoadActionLoad});
    }
    id encoder = send<id>(command_buffer, "renderCommandEncoderWithDescriptor:", pass);
    send(encoder, "setViewport:", MTLViewport{0, 0, double(width), double(height), 0, 1});
    return encoder;
}

// The path textures always follow the drawable size. With a zero width or height they stay null,
// and a later path batch then fails with "missing path intermediate texture".
void MetalRenderer::update_drawable_size(std::int32_t width, std::int32_t height) {
    send(layer_, "setDrawableSize:", CGSize{double(width), double(height)});
    release_object(std::exchange(path_intermediate_texture_, nullptr));
    release_object(std::exchange(path_intermediate_msaa_texture_, nullptr));
    if (width < 1 || height < 1)
        return;
    id descriptor = send<id>(cls("MTLTextureDescriptor"), "new");
    send(descriptor, "setWidth:", NSUInteger(width));
    send(descriptor, "setHeight:", NSUInteger(height));
    send(descriptor, "setPixelFormat:", MTLPixelFormat{MTLPixelFormatBGRA8Unorm});
    send(descriptor, "setStorageMode:", MTLStorageMode{MTLStorageModePrivate});
    send(descriptor, "setUsage:", MTLTextureUsage{MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget});
    path_intermediate_texture_ = send<id>(device_, "newTextureWithDescriptor:", descriptor);
    // The multisampled texture exists only when sample count > 1. It can be memoryless because its
    // samples are only resolved into the plain texture and never stored.
    if (path_sample_count_ > 1) {
        send(descriptor, "setTextureType:", MTLTextureType{MTLTextureType2DMultisample});
        send(descriptor,
             "setStorageMode:", MTLStorageMode{memoryless_allowed_ ? MTLStorageModeMemoryless : MTLStorageModePrivate});
        send(descriptor, "setSampleCount:", NSUInteger{path_sample_count_});
        path_intermediate_msaa_texture_ = send<id>(device_, "newTextureWithDescriptor:", descriptor);
    }
    release_object(descriptor);
}

void MetalRenderer::update_transparency(bool transparent) {
    opaque_ = !transparent;
    send(layer_, "setOpaque:", opaque_);
}

void MetalRenderer::set_presents_with_transaction(bool presents_with_transaction) {
    presents_with_transaction_ = presents_with_transaction;
    send(layer_, "setPresentsWithTransaction:", presents_with_transaction);
}

// ---- Drawing a frame ----
void MetalRenderer::draw(const lumo::Scene& scene) {
    // Fractional drawable sizes round up, so 100.5 gives 101.
    const CGSize size = send<CGSize>(layer_, "drawableSize");
    const auto width = static_cast<std::int32_t>(std::ceil(size.width));
    const auto height = static_cast<std::int32_t>(std::ceil(size.height));
    // Can be nil, for example when the layer has no size. The frame is then skipped with only a
    // log line.
    id drawable = send<id>(layer_, "nextDrawable");
    if (!drawable) {
        lumo::log::error(LOG_TARGET, "failed to retrieve next drawable, drawable size: {}",
                         fmt::format("Size {{ {} × {} }}", width, height));
        return;
    }
    auto command_buffer = render_frame(scene, send<id>(drawable, "texture"), width, height);
    if (!command_buffer) {
        lumo::log::error(LOG_TARGET, "failed to render: {}", command_buffer.error().full_text());
        return;
    }
    // When presenting with a transaction, the command buffer is committed and waited on until
    // scheduled, and the drawable is then presented from this thread. Otherwise presenting is
    // scheduled on the command buffer before it is committed.
    if (presents_with_transaction_) {
        send(*command_buffer, "commit");
        send(*command_buffer, "waitUntilScheduled");
        send(drawable, "present");
    } else {
        send(*command_buffer, "presentDrawable:", drawable);
        send(*command_buffer, "commit");
    }
}

namespace {

// Adds the scene's primitive counts to the error as context, which shows which kind of primitive
// exceeded the instance buffer.
std::unexpected<lumo::Error> scene_too_large(const lumo::Scene& scene, lumo::Error error) {
    return std::unexpected(std::move(error).context(
        fmt::format("scene too large: {} paths, {} shadows, {} quads, {} underlines, {} mono, {} poly, {} surfaces",
                    scene.paths().size(), scene.shadows().size(), scene.quads().size(), scene.underlines().size(),
                    scene.monochrome_sprites().size(), scene.polychrome_sprites().size(), scene.surfaces().size())));
}

// Releases the buffers a frame retained once its encoding is over, whichever way it ends.
struct ReleaseAll {
    // Runs on every exit from render_frame, errors included. The vector is scratch, so it is
    // emptied for the next frame.
    std::vector<id>& objects;
    ~ReleaseAll() {
        for (id o : objects)
            release_object(o);
        objects.clear();
    }
};

// Six unit-square vertices per instance. baseInstance is start, so a batch of 3..7 draws 4
// instances whose indices begin at 3 in the bound array.
void draw_instances(id encoder, std::size_t start, std::size_t end) {
    send(encoder, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:",
         MTLPrimitiveType{MTLPrimitiveTypeTriangle}, NSUInteger{0}, NSUInteger{6}, NSUInteger{end - start},
         NSUInteger{start});
}

}  // namespace

// One frame in the making: its writer and where the six instance arrays went, the command
// buffer, and the encoder drawing into the target now (a path batch ends it and starts
// another). Its steps are the frame's upload, the encoding of each batch by its kind, and the
// completion handler that gives the frame's buffer back.
struct MetalRenderer::FrameEncoder {
    // Building the frame acquires the writer's first buffer from the pool.
    FrameEncoder(MetalRenderer& owner, const lumo::Scene& frame_scene, id frame_target, std::int32_t frame_width,
                 std::int32_t frame_height)
        : renderer(owner), scene(frame_scene), target(frame_target), width(frame_width),
          height(frame_height), viewport{frame_width, frame_height},
          writer(owner.device_, owner.instance_buffer_pool_, owner.unified_memory_) {}

    MetalRenderer& renderer;
    const lumo::Scene& scene;
    id target;
    std::int32_t width, height;
    Viewport viewport;
    InstanceBufferWriter writer;
    // Filled by upload_instances; each placement names the buffer and offset of one of the six
    // instance arrays.
    InstanceBindings bindings;
    // Both stay nil until begin_encoding. The command buffer is what render_frame finally returns.
    id command_buffer = nil;
    id encoder = nil;

    // ---- Upload ----

    lumo::Result<void> upload_instances() {
        // Only bounds and content masks are uploaded for surfaces. Their pixel buffers are bound
        // per draw in draw_surface.
        auto& surface_bounds = renderer.scratch_->surface_bounds;
        surface_bounds.clear();
        for (const auto& surface : scene.surfaces())
            surface_bounds.push_back({surface.bounds, surface.content_mask});
        // The writer packs the six arrays back to back in this order. The order decides offsets
        // only, since each binding is kept separately.
        const struct {
            InstanceBufferWriter::Placement& binding;
            const void* bytes;
            std::size_t size;
        } arrays[] = {
            {bindings.quads, scene.quads().data(), scene.quads().size_bytes()},
            {bindings.shadows, scene.shadows().data(), scene.shadows().size_bytes()},
            {bindings.underlines, scene.underlines().data(), scene.underlines().size_bytes()},
            {bindings.monochrome_sprites, scene.monochrome_sprites().data(), scene.monochrome_sprites().size_bytes()},
            {bindings.polychrome_sprites, scene.polychrome_sprites().data(), scene.polychrome_sprites().size_bytes()},
            {bindings.surfaces, surface_bounds.data(), surface_bounds.size() * sizeof(SurfaceBounds)},
        };
        for (const auto& array : arrays) {
            auto placed = writer.write(array.bytes, array.size);
            if (!placed)
                return std::unexpected(std::move(placed.error()));
            // binding refers into bindings, so this fills the frame's placement for that array.
            array.binding = *placed;
        }
        return {};
    }

    // The writer may release replaced buffers only once encoding ends: keeps each binding's
    // alive until then, in the list the frame's guard releases.
    std::vector<id>& retain_bindings() {
        // Runs after upload_instances, since it retains the buffers that the placements name.
        auto& bound_buffers = renderer.scratch_->bound_buffers;
        bound_buffers.clear();
        for (const auto* b : {&bindings.quads, &bindings.shadows, &bindings.underlines, &bindings.monochrome_sprites,
                              &bindings.polychrome_sprites, &bindings.surfaces})
            bound_buffers.push_back(send<id>(b->buffer, "retain"));
        return bound_buffers;
    }

    // Writes for the encoder and keeps the buffer alive until encoding ends.
    lumo::Result<InstanceBufferWriter::Placement> write_retained(const void* bytes, std::size_t size) {
        // Covers data written during encoding (path vertices and sprites). A later write may
        // replace the buffer, and finish releases replaced buffers, so this one is retained until
        // encoding ends.
        auto placed = writer.write(bytes, size);
        if (!placed)
            return scene_too_large(scene, std::move(placed.error()));
        renderer.scratch_->bound_buffers.push_back(send<id>(placed->buffer, "retain"));
        return placed;
    }

    // ---- Encode ----

    void begin_encoding() {
        command_buffer = send<id>(renderer.command_queue_, "commandBuffer");
        // An opaque window clears to alpha 1, a transparent one to alpha 0.
        const double clear[4] = {0, 0, 0, renderer.opaque_ ? 1.0 : 0.0};
        encoder = renderer.new_command_encoder_for_texture(command_buffer, target, width, height, clear);
    }

    // Only path batches can fail, because they write to the instance buffer mid-frame. The other
    // kinds draw from arrays already uploaded.
    lumo::Result<void> encode_batch(const lumo::PrimitiveBatch& batch) {
        switch (batch.kind) {
            case lumo::PrimitiveKind::Shadow:
                encode_instances(renderer.shadows_pipeline_, bindings.shadows, batch);
                break;
            case lumo::PrimitiveKind::Quad:
                encode_instances(renderer.quads_pipeline_, bindings.quads, batch);
                break;
            case lumo::PrimitiveKind::Underline:
                encode_instances(renderer.underlines_pipeline_, bindings.underlines, batch);
                break;
            case lumo::PrimitiveKind::MonochromeSprite:
                encode_sprites(renderer.monochrome_sprites_pipeline_, bindings.monochrome_sprites, batch);
                break;
            case lumo::PrimitiveKind::PolychromeSprite:
                encode_sprites(renderer.polychrome_sprites_pipeline_, bindings.polychrome_sprites, batch);
                break;
            case lumo::PrimitiveKind::SubpixelSprite:
                base::fatal("internal error: entered unreachable code");
            case lumo::PrimitiveKind::PaintSurface:
                encode_surfaces(batch);
                break;
            case lumo::PrimitiveKind::Path:
                return encode_paths(batch);
        }
        return {};
    }

    // Binding layout shared with the shaders: unit vertices at vertex index 0, the instance array
    // at index 1 for both stages, and the 8-byte viewport at vertex index 2.
    void bind_instances(id pipeline, const InstanceBufferWriter::Placement& array) {
        send(encoder, "setRenderPipelineState:", pipeline);
        send(encoder, "setVertexBuffer:offset:atIndex:", renderer.unit_vertices_, NSUInteger{0}, NSUInteger{0});
        send(encoder, "setVertexBuffer:offset:atIndex:", array.buffer, NSUInteger{array.offset}, NSUInteger{1});
        send(encoder, "setFragmentBuffer:offset:atIndex:", array.buffer, NSUInteger{array.offset}, NSUInteger{1});
        send(encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8},
             NSUInteger{2});
    }

    // Shadows, quads and underlines: one instanced draw of the batch's range.
    void encode_instances(id pipeline, const InstanceBufferWriter::Placement& array,
                          const lumo::PrimitiveBatch& batch) {
        // An empty batch binds and draws nothing.
        if (batch.end <= batch.start)
            return;
        bind_instances(pipeline, array);
        draw_instances(encoder, batch.start, batch.end);
    }

    // Monochrome and polychrome sprites: the same, sampling the batch's atlas texture.
    void encode_sprites(id pipeline, const InstanceBufferWriter::Placement& array, const lumo::PrimitiveBatch& batch) {
        if (batch.end <= batch.start)
            return;
        bind_instances(pipeline, array);
        // metal_texture hands over a retained texture, which is released right after binding. The
        // command buffer, created with commandBuffer, keeps its own reference.
        id texture = renderer.sprite_atlas_->metal_texture(*batch.texture_id);
        // The atlas texture's size in pixels, passed as two 32-bit values (8 bytes) at vertex
        // index 3.
        const std::uint32_t size[2] = {static_cast<std::uint32_t>(send<NSUInteger>(texture, "width")),
                                       static_cast<std::uint32_t>(send<NSUInteger>(texture, "height"))};
        send(encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(size), NSUInteger{8}, NSUInteger{3});
        send(encoder, "setFragmentTexture:atIndex:", texture, NSUInteger{4});
        release_object(texture);
        draw_instances(encoder, batch.start, batch.end);
    }

    // One draw per surface, since each has its own pixel buffer textures. i is both the surface's
    // index and its instance in the surfaces array.
    void encode_surfaces(const lumo::PrimitiveBatch& batch) {
        for (std::size_t i = batch.start; i < batch.end; ++i)
            renderer.draw_surface(encoder, scene.surfaces()[i], i, bindings.surfaces, width, height);
    }

    // Paths leave the target's pass: rasterised into the intermediate texture by a pass of
    // their own, then composited by path sprites in a new pass on the target.
    lumo::Result<void> encode_paths(const lumo::PrimitiveBatch& batch) {
        // The path pass renders into another texture, so the target's pass is ended first. It is
        // reopened below even when there are no paths.
        send(encoder, "endEncoding");
        const auto paths = scene.paths().subspan(batch.start, batch.end - batch.start);
        if (!paths.empty()) {
            if (!renderer.path_intermediate_texture_)
                return lumo::fail("missing path intermediate texture");
            if (auto rasterized = rasterize_paths(paths); !rasterized)
                return rasterized;
        }
        // Loads instead of clearing, so everything drawn before the paths stays.
        encoder = renderer.new_command_encoder_for_texture(command_buffer, target, width, height, nullptr);
        if (paths.empty())
            return {};
        return composite_paths(paths);
    }

    // Flattens every path's vertices into one array and draws them in a single non-instanced pass
    // into the cleared intermediate texture.
    lumo::Result<void> rasterize_paths(std::span<const lumo::Path> paths) {
        auto& vertices = renderer.scratch_->path_vertices;
        vertices.clear();
        for (const auto& path : paths) {
            const auto bounds = clipped_bounds(path);
            for (const auto& v : path.vertices)
                vertices.push_back({v.xy_position, v.st_position, path.fill, bounds});
        }
        auto placed = write_retained(vertices.data(), vertices.size() * sizeof(PathRasterizationVertex));
        if (!placed)
            return std::unexpected(std::move(placed.error()));
        id path_encoder = send<id>(command_buffer, "renderCommandEncoderWithDescriptor:", path_pass());
        send(path_encoder, "setViewport:", MTLViewport{0, 0, double(width), double(height), 0, 1});
        send(path_encoder, "setRenderPipelineState:", renderer.paths_rasterization_pipeline_);
        send(path_encoder, "setVertexBuffer:offset:atIndex:", placed->buffer, NSUInteger{placed->offset},
             NSUInteger{0});
        send(path_encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8},
             NSUInteger{1});
        send(path_encoder, "setFragmentBuffer:offset:atIndex:", placed->buffer, NSUInteger{placed->offset},
             NSUInteger{0});
        // One triangle list over all the vertices. Each vertex carries its own path's fill and
        // bounds, so no per-path state is set between paths.
        send(path_encoder, "drawPrimitives:vertexStart:vertexCount:", MTLPrimitiveType{MTLPrimitiveTypeTriangle},
             NSUInteger{0}, NSUInteger{vertices.size()});
        send(path_encoder, "endEncoding");
        return {};
    }

    // The pass into the intermediate texture, cleared: multisampled and resolved into it when
    // there is a multisampled texture.
    id path_pass() const {
        // Cleared to transparent each time, so no coverage from an earlier path batch carries
        // over.
        id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
        id attachment = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
        send(attachment, "setLoadAction:", MTLLoadAction{MTLLoadActionClear});
        send(attachment, "setClearColor:", MTLClearColorMake(0, 0, 0, 0));
        if (renderer.path_intermediate_msaa_texture_) {
            send(attachment, "setTexture:", renderer.path_intermediate_msaa_texture_);
            send(attachment, "setResolveTexture:", renderer.path_intermediate_texture_);
            send(attachment, "setStoreAction:", MTLStoreAction{MTLStoreActionMultisampleResolve});
        } else {
            send(attachment, "setTexture:", renderer.path_intermediate_texture_);
            send(attachment, "setStoreAction:", MTLStoreAction{MTLStoreActionStore});
        }
        return pass;
    }

    // Composites with sprites from path_sprites; each sprite samples the intermediate texture at
    // index 4 over its bounds.
    lumo::Result<void> composite_paths(std::span<const lumo::Path> paths) {
        send(encoder, "setRenderPipelineState:", renderer.path_sprites_pipeline_);
        send(encoder, "setVertexBuffer:offset:atIndex:", renderer.unit_vertices_, NSUInteger{0}, NSUInteger{0});
        send(encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8},
             NSUInteger{2});
        send(encoder, "setFragmentTexture:atIndex:", renderer.path_intermediate_texture_, NSUInteger{4});
        auto& sprites = renderer.scratch_->path_sprites;
        path_sprites(paths, sprites);
        auto placed = write_retained(sprites.data(), sprites.size() * sizeof(PathSprite));
        if (!placed)
            return std::unexpected(std::move(placed.error()));
        send(encoder, "setVertexBuffer:offset:atIndex:", placed->buffer, NSUInteger{placed->offset}, NSUInteger{1});
        // Starts at instance 0 because the sprites sit at their own placement offset, apart from
        // the scene's arrays.
        draw_instances(encoder, 0, sprites.size());
        return {};
    }

    // ---- Completion ----

    // The frame's last buffer goes to a kept completion block that no command buffer holds any
    // more, else to a new one, kept for the frames to come.
    void release_on_completion() {
        // unique() is true when only the renderer holds the block, meaning every command buffer
        // given it has let it go. A block still held by a GPU-bound frame is skipped and a new one
        // made. For example, frame 1 makes A and frame 2 makes B while A is pending; frame 3
        // reuses A once it has completed.
        Scratch::CompletionBlock* completed = nullptr;
        for (auto& kept : renderer.scratch_->completions)
            if (kept.block.unique()) {
                completed = &kept;
                break;
            }
        if (!completed) {
            auto completion = std::make_shared<Completion>(renderer.instance_buffer_pool_);
            auto block = BlockPtr<void(id)>::make([completion](id) { completion->complete(); });
            completed = &renderer.scratch_->completions.emplace_back(std::move(completion), std::move(block));
        }
        // Releases any buffer left from a command buffer that never ran this handler, before the
        // new one is stored.
        completed->completion->drop();
        // Ownership moves to the completion, so the writer's destructor no longer releases this
        // buffer.
        completed->completion->buffer = writer.take_current();
        send(command_buffer, "addCompletedHandler:", completed->block.get());
    }
};

// Returns the command buffer uncommitted. On error it is never committed, the guard releases the
// retained bindings, and the writer's destructor releases its buffers.
lumo::Result<id> MetalRenderer::render_frame(const lumo::Scene& scene, id target, std::int32_t width,
                                             std::int32_t height) {
    FrameEncoder frame(*this, scene, target, width, height);
    if (auto uploaded = frame.upload_instances(); !uploaded)
        return scene_too_large(scene, std::move(uploaded.error()));
    // Declared after frame, so it is destroyed first: the retained bindings are released before
    // the writer releases what it still holds.
    ReleaseAll release_bound{frame.retain_bindings()};
    frame.begin_encoding();
    auto batches = scene.batches();
    while (auto batch = batches.next())
        if (auto encoded = frame.encode_batch(*batch); !encoded)
            return std::unexpected(std::move(encoded.error()));
    send(frame.encoder, "endEncoding");
    // Must come before release_on_completion, because finish flushes the current buffer's written
    // range and take_current then empties it.
    frame.writer.finish();
    frame.release_on_completion();
    return frame.command_buffer;
}

// ---- Surfaces ----
namespace {

// A texture of one plane of a pixel buffer through the cache; released by the caller after the draw.
CVMetalTextureRef cache_texture(id cache, CVPixelBufferRef buffer, MTLPixelFormat format, std::size_t plane) {
    // A plane above 0, or any plane count, means the plane's own size is used. Otherwise the whole
    // buffer's width and height are.
    const bool planar = plane != 0 || CVPixelBufferGetPlaneCount(buffer) != 0;
    const std::size_t width = planar ? CVPixelBufferGetWidthOfPlane(buffer, plane) : CVPixelBufferGetWidth(buffer);
    const std::size_t height = planar ? CVPixelBufferGetHeightOfPlane(buffer, plane) : CVPixelBufferGetHeight(buffer);
    CVMetalTextureRef texture = nullptr;
    // A failure to create the texture is fatal, as is a null result.
    if (CVMetalTextureCacheCreateTextureFromImage(nullptr, reinterpret_cast<CVMetalTextureCacheRef>(cache), buffer,
                                                  nullptr, format, width, height, plane, &texture) != kCVReturnSuccess)
        base::fatal("called `Result::unwrap()` on an `Err` value");
    if (!texture)
        base::fatal("Attempted to create a NULL object.");
    return texture;
}

}  // namespace

// A 32BGRA buffer binds one texture and uses the BGRA pipeline. Any other format must be
// full-range 4:2:0 bi-planar (else fatal); it binds luma as R8 at index 4 and chroma as RG8 at
// index 5.
void MetalRenderer::draw_surface(id encoder, const lumo::PaintSurface& surface, std::size_t index,
                                 const InstanceBufferWriter::Placement& surfaces, std::int32_t width,
                                 std::int32_t height) {
    const Viewport viewport{width, height};
    auto buffer = static_cast<CVPixelBufferRef>(surface.image_buffer.get());
    // The pixel buffer's full size, two 32-bit values (8 bytes) at vertex index 3.
    const std::int32_t size[2] = {static_cast<std::int32_t>(CVPixelBufferGetWidth(buffer)),
                                  static_cast<std::int32_t>(CVPixelBufferGetHeight(buffer))};
    CVMetalTextureRef textures[2] = {nullptr, nullptr};
    const OSType format = CVPixelBufferGetPixelFormatType(buffer);
    if (format == kCVPixelFormatType_32BGRA) {
        textures[0] = cache_texture(texture_cache_, buffer, MTLPixelFormatBGRA8Unorm, 0);
        send(encoder, "setRenderPipelineState:", bgra_surfaces_pipeline_);
    } else {
        if (format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange)
            base::fatal(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", format,
                                    std::uint32_t{kCVPixelFormatType_420YpCbCr8BiPlanarFullRange}));
        textures[0] = cache_texture(texture_cache_, buffer, MTLPixelFormatR8Unorm, 0);
        textures[1] = cache_texture(texture_cache_, buffer, MTLPixelFormatRG8Unorm, 1);
        send(encoder, "setRenderPipelineState:", surfaces_pipeline_);
    }
    send(encoder, "setVertexBuffer:offset:atIndex:", unit_vertices_, NSUInteger{0}, NSUInteger{0});
    send(encoder, "setVertexBuffer:offset:atIndex:", surfaces.buffer, NSUInteger{surfaces.offset}, NSUInteger{1});
    send(encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8}, NSUInteger{2});
    send(encoder, "setVertexBytes:length:atIndex:", static_cast<const void*>(size), NSUInteger{8}, NSUInteger{3});
    send(encoder, "setFragmentTexture:atIndex:", CVMetalTextureGetTexture(textures[0]), NSUInteger{4});
    if (textures[1])
        send(encoder, "setFragmentTexture:atIndex:", CVMetalTextureGetTexture(textures[1]), NSUInteger{5});
    // A single instance whose base instance is index, so the shader reads this surface's entry in
    // the surfaces array.
    send(encoder, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:",
         MTLPrimitiveType{MTLPrimitiveTypeTriangle}, NSUInteger{0}, NSUInteger{6}, NSUInteger{1}, NSUInteger{index});
    // The cache textures are released once their draw is encoded.
    for (CVMetalTextureRef t : textures)
        CVBufferRelease(t);
}

// ---- Creating a renderer ----
std::unique_ptr<MetalRenderer> new_renderer(std::shared_ptr<InstanceBufferPool> pool, id, id, lumo::Size<float>,
                                            bool transparent) {
    // Of the parameters, only the pool and the transparency flag are used. The device, layer and
    // drawable size are all set up by the constructor and later calls.
    return std::make_unique<MetalRenderer>(std::move(pool), transparent);
}

}  // namespace lumo_apple
