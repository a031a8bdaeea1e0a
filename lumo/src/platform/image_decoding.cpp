// Raster decoding: what every format shares, and the still-image entry point. Sections:
// sniffing; EXIF orientation; size caps; still images. Each format's decoder has a file of its
// own (png_decoding.cpp, jpeg_decoding.cpp, tiff_decoding.cpp, webp_decoding.cpp,
// gif_decoding.cpp, bmp_decoding.cpp for BMP and ICO, pnm_decoding.cpp).

#include "lumo/platform/image_decoding.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lumo/support/log.hpp"
#include "platform/image_decoders.hpp"

namespace lumo {

// ---- Sniffing ----

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
    // Matches only when the input is at least as long as the signature, so memcmp never reads past
    // the end; an input that is too short simply fails to match.
    auto starts = [&](std::string_view signature) {
        return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
    };
    using namespace std::string_view_literals;
    // The checks run in order and the first match wins. The sv literals keep their embedded zero
    // bytes in the length, which matters for the TIFF and ICO signatures.
    if (starts("\x89PNG\r\n\x1a\n"sv))
        return ImageFormat::Png;
    if (starts("\xff\xd8\xff"sv))
        return ImageFormat::Jpeg;
    if (starts("GIF87a"sv) || starts("GIF89a"sv))
        return ImageFormat::Gif;
    // A WebP file is a RIFF container with its form type at offset 8. The size check of 12 comes
    // first, so bytes 8 to 11 exist before they are compared.
    if (bytes.size() >= 12 && starts("RIFF"sv) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::Webp;
    if (starts("II*\0"sv) || starts("MM\0*"sv))
        return ImageFormat::Tiff;
    if (starts("BM"sv))
        return ImageFormat::Bmp;
    if (starts("\0\0\1\0"sv))
        return ImageFormat::Ico;
    // PNM is 'P' followed by a digit from '1' to '6'. Anything else falls through to nullopt.
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return ImageFormat::Pnm;
    return std::nullopt;
}

// ---- EXIF orientation ----

std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff) {
    // Eight bytes hold the byte-order mark, the 16-bit value 42 and the 32-bit offset of the first
    // IFD, all of which are read before any bounds check.
    if (tiff.size() < 8)
        return std::nullopt;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return std::nullopt;
    // Both readers assemble values byte by byte in the block's own order. u32 joins two u16
    // halves, with the low half first when the order is little-endian.
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return std::nullopt;
    std::uint64_t ifd = u32(4);
    // This covers only the 2-byte entry count. Each 12-byte entry is bounds-checked in the loop,
    // so a count that runs past the end gives nullopt rather than a read out of range.
    if (ifd + 2 > tiff.size())
        return std::nullopt;
    std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries follow the count in 12-byte steps. For example, with the IFD at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > tiff.size())
            return std::nullopt;
        // Only the first entry with this tag decides the result. If its type is not 3, the search
        // stops there instead of looking for another entry.
        if (u16(entry) != 0x0112)
            continue;
        if (u16(entry + 2) != 3)  // SHORT
            return std::nullopt;
        // A SHORT value sits in the first two bytes of the entry's 4-byte value field. Values
        // outside 1 to 8 give nullopt.
        std::uint32_t value = u16(entry + 8);
        if (value < 1 || value > 8)
            return std::nullopt;
        return static_cast<int>(value);
    }
    // Only the first IFD is searched; no next-IFD link is followed.
    return std::nullopt;
}

// Orientation 1, or any value outside 2 to 8, leaves the frame untouched. Values 2 to 4 keep the
// size. Values 5 to 8 swap width and height, with each source pixel (x, y) copied to (dx, dy) in a
// buffer out_w pixels wide.
void apply_orientation(ImageFrame& frame, int orientation) {
    if (orientation <= 1 || orientation > 8)
        return;
    const std::uint32_t w = frame.width, h = frame.height;
    const bool swaps = orientation >= 5;
    // For example, a 3x2 frame with orientation 6 becomes 2x3, and source pixel (0,0) lands at dx
    // = 2-1-0 = 1, dy = 0, the new top-right corner.
    const std::uint32_t out_w = swaps ? h : w, out_h = swaps ? w : h;
    // The byte count is unchanged by a swap, since w*h*4 equals h*w*4. The code relies on pixels
    // holding exactly that many bytes.
    std::vector<std::uint8_t> out(frame.pixels.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t dx = x, dy = y;
            switch (orientation) {
                case 2:
                    dx = w - 1 - x;
                    break;
                case 3:
                    dx = w - 1 - x, dy = h - 1 - y;
                    break;
                case 4:
                    dy = h - 1 - y;
                    break;
                case 5:
                    dx = y, dy = x;
                    break;  // transpose
                case 6:
                    dx = h - 1 - y, dy = x;
                    break;  // 90 degrees clockwise
                case 7:
                    dx = h - 1 - y, dy = w - 1 - x;
                    break;  // transverse
                case 8:
                    dx = y, dy = w - 1 - x;
                    break;  // 90 degrees anticlockwise
            }
            std::memcpy(&out[(std::size_t(dy) * out_w + dx) * 4], &frame.pixels[(std::size_t(y) * w + x) * 4], 4);
        }
    }
    frame.pixels = std::move(out);
    frame.width = out_w;
    frame.height = out_h;
}

// Without the 6-byte marker, the block is parsed as it stands.
std::optional<int> exif_block_orientation(std::span<const std::uint8_t> block) {
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0)
        block = block.subspan(6);
    return exif_orientation(block);
}

// ---- Size caps ----

std::uint64_t input_allowance(const DecodeLimits& limits, std::uint64_t input_bytes) {
    // The allowance is input_bytes * bytes_per_input_byte + bytes_for_any_input, saturating at
    // UINT64_MAX on either overflow. For example, 1000 bytes at 16 per byte plus 4096 gives 20096.
    std::uint64_t per_byte = 0;
    if (__builtin_mul_overflow(input_bytes, limits.bytes_per_input_byte, &per_byte))
        return UINT64_MAX;
    std::uint64_t total = 0;
    return __builtin_add_overflow(per_byte, limits.bytes_for_any_input, &total) ? UINT64_MAX : total;
}

std::uint64_t still_allowance(const DecodeLimits& limits, std::uint64_t input_bytes) {
    return std::min(limits.max_image_bytes, input_allowance(limits, input_bytes));
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                              std::uint64_t input_bytes) {
    // The checks run in order: a zero side, then the per-image cap, then the input allowance. Each
    // stage has its own message. For example, 100x50 needs 20000 bytes.
    if (width == 0 || height == 0)
        return fail("image has a width or height of 0 ({}x{})", width, height);
    // Both come from 32-bit header fields, so the product cannot overflow 64 bits.
    const std::uint64_t bytes = width * height * 4;
    if (bytes > limits.max_image_bytes)
        return fail("image of {}x{} exceeds the limit of {} bytes", width, height, limits.max_image_bytes);
    if (const std::uint64_t allowed = input_allowance(limits, input_bytes); bytes > allowed)
        return fail("image of {}x{} needs {} bytes, more than {} bytes of input allow ({})", width, height, bytes,
                    input_bytes, allowed);
    return {};
}

void warn_animation_capped(std::uint64_t most_bytes, std::size_t kept) {
    log::warn(log::PLATFORM, "animation exceeds {} bytes; keeping its first {} frames", most_bytes, kept);
}

std::unexpected<Error> create_error(std::string text) {
    return std::unexpected(Error(std::move(text)).context("creating image decoder"));
}

std::unexpected<Error> decode_error(std::string text) {
    return std::unexpected(Error(std::move(text)).context("decoding image"));
}

// Zero bytes in all four channels mean alpha is 0 as well, so the frame is fully clear.
ImageFrame blank_frame(std::uint32_t width, std::uint32_t height) {
    ImageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(std::size_t(width) * height * 4, 0);
    return frame;
}

// ---- Still images ----

Result<std::vector<ImageFrame>> decode_static_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                    const DecodeLimits& limits) {
    // The lambda picks the decoder for the format. Svg, or any value not listed, leaves the switch
    // and gets the not-raster error. On success the result always holds exactly one frame.
    Result<ImageFrame> frame = [&]() -> Result<ImageFrame> {
        switch (format) {
            case ImageFormat::Png:
                return decode_png(bytes, limits);
            case ImageFormat::Jpeg:
                return decode_jpeg(bytes, limits);
            case ImageFormat::Webp:
                return decode_webp_still(bytes, limits);
            case ImageFormat::Tiff:
                return decode_tiff(bytes, limits);
            case ImageFormat::Bmp:
                return decode_bmp(bytes, limits);
            case ImageFormat::Ico:
                return decode_ico(bytes, limits);
            case ImageFormat::Pnm:
                return decode_pnm(bytes, limits);
            case ImageFormat::Gif:
                return decode_gif_still(bytes, limits);
            case ImageFormat::Svg:
                break;
        }
        return std::unexpected(Error("SVG is not a raster format").context("creating image decoder"));
    }();
    if (!frame)
        return std::unexpected(std::move(frame.error()));
    std::vector<ImageFrame> frames;
    frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace lumo
