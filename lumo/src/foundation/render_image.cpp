/*
 * Gives each RenderImage a process-wide distinct id from an atomic counter starting at 0. A
 * relaxed fetch_add still returns distinct values across threads.
 */
#include "lumo/foundation/render_image.hpp"

#include <atomic>
#include <utility>

namespace lumo {
namespace {

std::atomic<std::uint64_t> next_render_image_id{0};

}  // namespace

// Frames without a given scale factor use 1.
RenderImage::RenderImage(SmallVec<ImageFrame, 1> frames) : RenderImage(std::move(frames), 1.0f) {}

RenderImage::RenderImage(SmallVec<ImageFrame, 1> frames, float scale_factor)
    : id_(next_render_image_id.fetch_add(1, std::memory_order_relaxed)), scale_factor_(scale_factor),
      frames_(std::move(frames)) {}

}  // namespace lumo
