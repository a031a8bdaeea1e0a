#pragma once
// What tests read of the stand-in's CAMetalLayer.

#include <objc/objc.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace macos_services::testing {

// The last frame presented on a layer: BGRA rows top to bottom (empty before the first).
struct PresentedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
    std::uint64_t count = 0;  // frames presented so far
};
PresentedFrame last_presented_frame(id layer);

// The textures the layer holds now for its drawables (at most its maximumDrawableCount).
std::size_t layer_drawable_textures(id layer);

// The callers of `nextDrawable` on the layer waiting for a drawable to come back now.
std::size_t next_drawable_waiters(id layer);

// How long `nextDrawable` waits for a free drawable before it gives nil (a debug timeout, so a
// test that holds every drawable fails instead of hanging).
void set_next_drawable_timeout(std::chrono::milliseconds timeout);

}  // namespace macos_services::testing
