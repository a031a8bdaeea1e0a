#pragma once
// Raster decoding: format sniffing, the still-image decoders (PNG, JPEG, WebP, TIFF through
// their reference libraries; BMP, ICO and PNM our own), the animated GIF and WebP frame
// readers, and EXIF orientation. Every decoder reads the image's size from its header and
// refuses, before allocating, an image whose width x height x 4 passes the per-image cap or
// what its input's size allows (below); what a decode holds beside its frame (16-bit samples, a
// library's rows, strips, coefficients or own copy) is counted with it. Where a format sets a
// least size on the data of its pixels (PNG's deflate, a Huffman-coded JPEG's bit a block, TIFF's
// strips, WebP's RIFF size, PNM), shorter data, as in a file cut short, is refused before the
// frame is made. An
// animation's decode holds at most one total cap, its frames and the canvases it composes them
// on together. A width or height of 0 is a decode error.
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
    std::uint64_t max_animation_bytes = MAX_IMAGE_BYTES;  // one animation's frames and canvases
    // What a decode may hold for its input's size: this much whatever the input, plus this much
    // for each input byte. A header alone can declare gigabytes (a GIF's screen, a JPEG cut after
    // its header); the pixels of an ordinary image need data, and no format's own compression
    // gives an ordinary image more than this a byte (deflate tops at about 1,032 to 1, 32 RGBA
    // bytes for each byte of a one-bit PNG).
    std::uint64_t bytes_for_any_input = 16ull << 20;
    std::uint64_t bytes_per_input_byte = 1ull << 16;
    // A JPEG's scans: at most this many (libjpeg-turbo's advice for files from outside), and the
    // 8x8 blocks they go through all together at most this many whatever the input, plus this
    // many for each input byte (each scan goes through every block of its components, however
    // few bytes it has).
    std::uint32_t max_jpeg_scans = 500;
    std::uint64_t jpeg_blocks_for_any_input = 1ull << 24;
    std::uint64_t jpeg_blocks_per_input_byte = 1ull << 10;
};

// The memory a decode of `input_bytes` may hold: bytes_for_any_input plus bytes_per_input_byte
// for each of them (saturating).
std::uint64_t input_allowance(const DecodeLimits& limits, std::uint64_t input_bytes);

// The raster format announced by the bytes' leading signature; none for anything else (the
// loaders then try SVG). Never answers Svg.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// EXIF orientation (1 to 8) from a TIFF-structured EXIF block ("II*\0" or "MM\0*" first); none
// when absent or malformed.
std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff_block);

// Rotates and mirrors a B, G, R, A frame in place as EXIF orientation `orientation` asks.
void apply_orientation(ImageFrame& frame, int orientation);

// Exactly one frame: header, orientation, pixels (contexts "creating image decoder", "reading
// decoder's orientation", "decoding image"); of an animation, its first frame, composed alone.
// Svg is not a raster format.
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
