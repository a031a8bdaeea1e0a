#pragma once
// The small still-image formats decoded here rather than through a library (BMP, ICO, PNM),
// and the size check every decoder makes from the header before it allocates.

#include <cstdint>
#include <span>

#include "lumo/platform/image_decoding.hpp"

namespace lumo {

// Fails for a side of 0, or a width x height x 4 over the per-image cap or over what
// `input_bytes` of input allow.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                              std::uint64_t input_bytes);

Result<ImageFrame> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace lumo
