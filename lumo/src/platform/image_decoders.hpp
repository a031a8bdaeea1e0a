#pragma once
// The still-image decoders, one source per format (PNG, JPEG, TIFF, WebP through their
// libraries; BMP with ICO, and PNM read by our own code), and what they share: the size check
// every decoder makes from the header before it allocates, the blank frame, the EXIF block, the
// errors of each stage.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lumo/platform/image_decoding.hpp"

namespace lumo {

// Fails for a side of 0, or a width x height x 4 over the per-image cap or over what
// `input_bytes` of input allow.
Result<void> check_image_size(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                              std::uint64_t input_bytes);

// What a still decode of `input_bytes` may hold: the per-image cap, or less when the input's
// size allows less.
std::uint64_t still_allowance(const DecodeLimits& limits, std::uint64_t input_bytes);

// Logs that an animation's frames stopped at its cap, after `kept` of them.
void warn_animation_capped(std::uint64_t most_bytes, std::size_t kept);

// A failure reading the header, and one reading the pixels.
std::unexpected<Error> create_error(std::string text);
std::unexpected<Error> decode_error(std::string text);

// A width x height frame, every pixel clear.
ImageFrame blank_frame(std::uint32_t width, std::uint32_t height);

// The orientation of an EXIF block that may start with JPEG's "Exif\0\0" marker.
std::optional<int> exif_block_orientation(std::span<const std::uint8_t> block);

Result<ImageFrame> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// An animation's first frame, composed alone.
Result<ImageFrame> decode_gif_still(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// An animation's first frame when the file is one.
Result<ImageFrame> decode_webp_still(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<ImageFrame> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace lumo
