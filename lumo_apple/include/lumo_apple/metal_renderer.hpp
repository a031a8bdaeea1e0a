#pragma once
// MetalRenderer: draws one window's finished Scene into the window's CAMetalLayer. Each frame
// copies the scene's primitive lists into a pooled instance buffer (each list at a 256-byte
// boundary), then draws the batches in draw order with instanced draws that pick their
// primitives by base instance. Path batches are rasterised through a 4x multisampled
// intermediate texture and composited with path sprites. All windows share one pool.

#include <objc/objc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/scene.hpp"
#include "lumo/support/error.hpp"
#include "lumo_apple/metal_atlas.hpp"

namespace lumo_apple {

inline constexpr std::size_t INITIAL_INSTANCE_BUFFER_SIZE = 0x200000;  // 2 MiB
inline constexpr std::size_t MAX_INSTANCE_BUFFER_SIZE = 268435456;     // 256 MiB
inline constexpr std::size_t INSTANCE_ALIGNMENT = 256;

// A Metal buffer (one reference owned by whoever holds the record) and its size in bytes.
struct InstanceBuffer {
    id metal_buffer = nullptr;
    std::size_t size = 0;
};

// The process-wide pool of equally sized instance buffers. Touched only under `mutex`.
class InstanceBufferPool {
public:
    explicit InstanceBufferPool(std::size_t buffer_size = INITIAL_INSTANCE_BUFFER_SIZE) : buffer_size_(buffer_size) {}
    ~InstanceBufferPool();
    InstanceBufferPool(const InstanceBufferPool&) = delete;
    InstanceBufferPool& operator=(const InstanceBufferPool&) = delete;

    std::size_t buffer_size() const;
    std::size_t idle_count() const;

    // An idle buffer, or a new one of the buffer size (options 1 with unified memory, else 16).
    InstanceBuffer acquire(id device, bool unified_memory);
    // Pooled when its size is still the pool's, released otherwise.
    void release(InstanceBuffer buffer);
    // Sets the buffer size to `size` (dropping every idle buffer when it changes) and takes a
    // buffer of that size.
    InstanceBuffer acquire_resized(id device, bool unified_memory, std::size_t size);

private:
    mutable std::mutex mutex_;
    std::size_t buffer_size_;
    std::vector<id> buffers_;
};

// One frame's writer: fills the current buffer and moves to a larger pooled one when a piece
// does not fit. Buffers it replaced are released when it goes (never pooled); the current one
// too unless it was taken for the completion handler.
class InstanceBufferWriter {
public:
    InstanceBufferWriter(id device, std::shared_ptr<InstanceBufferPool> pool, bool unified_memory);
    ~InstanceBufferWriter();
    InstanceBufferWriter(const InstanceBufferWriter&) = delete;
    InstanceBufferWriter& operator=(const InstanceBufferWriter&) = delete;

    struct Placement {
        id buffer = nullptr;  // not retained: alive as long as the writer
        std::size_t offset = 0;
    };
    // Writes `size` bytes at the running offset rounded up to 256 (0 for the first piece), or at
    // offset 0 of a grown buffer when they do not fit.
    lumo::Result<Placement> write(const void* bytes, std::size_t size);
    // Replaces the current buffer by one of at least `needed` bytes.
    lumo::Result<void> grow(std::size_t needed);
    // Tells Metal which bytes were written (without unified memory) and releases replaced buffers.
    void finish();
    // The current buffer for the completion handler; the writer no longer releases it.
    InstanceBuffer take_current();

    std::size_t current_size() const noexcept { return current_.size; }
    std::size_t offset() const noexcept { return offset_; }
    id current_buffer() const noexcept { return current_.metal_buffer; }

private:
    struct Replaced {
        InstanceBuffer buffer;
        std::size_t used = 0;
    };
    std::vector<Replaced> replaced_;
    id device_;
    std::shared_ptr<InstanceBufferPool> pool_;
    InstanceBuffer current_;
    std::size_t offset_ = 0;
    bool first_ = true;
    bool unified_memory_;
};

// A path batch's composite: the GPU record is its bounds.
struct PathSprite {
    lumo::Bounds<lumo::ScaledPixels> bounds;
};
// The path's bounds cut by its content mask (never negative), floats in their total order.
lumo::Bounds<lumo::ScaledPixels> clipped_bounds(const lumo::Path& path);
// One sprite per path when the batch's first and last draw orders are equal, else one sprite
// over the union of their clipped bounds. Replaces the contents of `sprites`.
void path_sprites(std::span<const lumo::Path> paths, std::vector<PathSprite>& sprites);

// Where each of the six uploaded arrays begins.
struct InstanceBindings {
    InstanceBufferWriter::Placement quads, shadows, underlines, monochrome_sprites, polychrome_sprites, surfaces;
};

class MetalRenderer {
public:
    // Chooses the device, makes the layer, library, pipelines, queue, atlas and texture cache.
    MetalRenderer(std::shared_ptr<InstanceBufferPool> pool, bool transparent);
    ~MetalRenderer();
    MetalRenderer(const MetalRenderer&) = delete;
    MetalRenderer& operator=(const MetalRenderer&) = delete;

    // Renders and presents one frame (errors are logged, the frame dropped).
    void draw(const lumo::Scene& scene);
    // A command buffer ready to commit (autoreleased), or the frame's error.
    lumo::Result<id> render_frame(const lumo::Scene& scene, id target, std::int32_t width, std::int32_t height);
    void update_drawable_size(std::int32_t width, std::int32_t height);
    void update_transparency(bool transparent);
    void set_presents_with_transaction(bool presents_with_transaction);

    id layer() const noexcept { return layer_; }
    id device() const noexcept { return device_; }
    const std::shared_ptr<MetalAtlas>& sprite_atlas() const noexcept { return sprite_atlas_; }
    bool has_path_intermediate_texture() const noexcept { return path_intermediate_texture_ != nullptr; }

private:
    // One frame's upload, encoding and completion, the steps of render_frame.
    struct FrameEncoder;
    // One surface of a batch: its pixel buffer's planes through the texture cache, one instance.
    void draw_surface(id encoder, const lumo::PaintSurface& surface, std::size_t index,
                      const InstanceBufferWriter::Placement& surfaces, std::int32_t width, std::int32_t height);
    id new_command_encoder_for_texture(id command_buffer, id texture, std::int32_t width, std::int32_t height,
                                       const double* clear_color);

    id layer_ = nullptr;
    id texture_cache_ = nullptr;
    id path_intermediate_texture_ = nullptr;
    id path_intermediate_msaa_texture_ = nullptr;
    id device_ = nullptr;
    id command_queue_ = nullptr;
    id paths_rasterization_pipeline_ = nullptr;
    id path_sprites_pipeline_ = nullptr;
    id shadows_pipeline_ = nullptr;
    id quads_pipeline_ = nullptr;
    id underlines_pipeline_ = nullptr;
    id monochrome_sprites_pipeline_ = nullptr;
    id polychrome_sprites_pipeline_ = nullptr;
    id surfaces_pipeline_ = nullptr;
    id bgra_surfaces_pipeline_ = nullptr;
    id unit_vertices_ = nullptr;
    std::shared_ptr<InstanceBufferPool> instance_buffer_pool_;
    std::shared_ptr<MetalAtlas> sprite_atlas_;
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
    std::uint32_t path_sample_count_ = 4;
    bool memoryless_allowed_ = false;
    bool unified_memory_ = false;
    bool presents_with_transaction_ = false;
    bool opaque_ = true;
};

// The window's renderer; the window, view and bounds are not used.
std::unique_ptr<MetalRenderer> new_renderer(std::shared_ptr<InstanceBufferPool> pool, id native_window, id native_view,
                                            lumo::Size<float> bounds, bool transparent);

}  // namespace lumo_apple
