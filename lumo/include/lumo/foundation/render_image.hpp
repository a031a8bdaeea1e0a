#pragma once
// Decoded images: frames of 8-bit pixels in B, G, R, A byte order, each with its delay and
// offset, and the scale factor the pixels were made for. Every RenderImage takes a new id from
// one process-wide counter, so a sprite atlas can key on it.

#include <chrono>
#include <cstdint>
#include <vector>

#include "lumo/support/small_vector.hpp"

namespace lumo {

struct ImageFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width x height x 4 bytes, B, G, R, A
    std::chrono::milliseconds delay{0};
    std::uint32_t left = 0;
    std::uint32_t top = 0;
};

class RenderImage {
public:
    // A new id and scale factor 1.0.
    explicit RenderImage(SmallVec<ImageFrame, 1> frames);
    RenderImage(SmallVec<ImageFrame, 1> frames, float scale_factor);

    std::uint64_t id() const noexcept { return id_; }
    float scale_factor() const noexcept { return scale_factor_; }
    std::size_t frame_count() const noexcept { return frames_.size(); }
    const ImageFrame& frame(std::size_t index) const { return frames_[index]; }
    const SmallVec<ImageFrame, 1>& frames() const noexcept { return frames_; }

private:
    std::uint64_t id_;
    float scale_factor_;
    SmallVec<ImageFrame, 1> frames_;
};

}  // namespace lumo
