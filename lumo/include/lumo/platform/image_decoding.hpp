#pragma once
// Raster decoding: format sniffing, the still-image decoders (PNG, JPEG, WebP, TIFF through
// their reference libraries; BMP, ICO and PNM our own), the animated GIF and WebP frame
// readers, and EXIF orientation. Every decoder reads the image's size from its header and
// refuses, before allocating, an image whose width x height x 4 passes the per-image cap; the
// frames of one animation share one total cap. A width or height of 0 is a decode error.
//
// Output pixels are 8-bit B, G, R, A, straight alpha.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumo/foundation/image.hpp"
#include "lumo/foundation/render_image.hpp"
#include "lumo/support/error.hpp"

namespace lumo {

inline constexpr std::uint64_t MAX_IMAGE_BYTES = 512ull * 1024 * 1024;

struct DecodeLimits {
    std::uint64_t max_image_bytes = MAX_IMAGE_BYTES;      // one frame's width x height x 4
    std::uint64_t max_animation_bytes = MAX_IMAGE_BYTES;  // all frames of one animation
};

// The raster format announced by the bytes' leading signature; none for anything else (the
// loaders then try SVG). Never answers Svg.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// EXIF orientation (1 to 8) from a TIFF-structured EXIF block ("II*\0" or "MM\0*" first); none
// when absent or malformed.
std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff_block);

// Rotates and mirrors a B, G, R, A frame in place as EXIF orientation `orientation` asks.
void apply_orientation(ImageFrame& frame, int orientation);

// Exactly one frame: header, orientation, pixels (contexts "creating image decoder", "reading
// decoder's orientation", "decoding image"). Svg is not a raster format.
Result<std::vector<ImageFrame>> decode_static_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                    const DecodeLimits& limits = {});

// An animation's frames, composited onto its canvas in order. `skipped` is told about each frame
// that failed and was left out. Fails when the container itself cannot be read.
using SkippedFrame = std::function<void(const Error&)>;
Result<std::vector<ImageFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                  const DecodeLimits& limits = {});
Result<std::vector<ImageFrame>> decode_webp_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                   const DecodeLimits& limits = {});
// Whether a WebP file carries an animation; fails when it is not a WebP file.
Result<bool> webp_is_animated(std::span<const std::uint8_t> bytes);

}  // namespace lumo
