// BMP, ICO and PNM: small enough to read here. Sections: byte reading; DIB (the pixel part of
// BMP and of non-PNG icons); BMP; ICO; PNM.

#include "platform/image_codecs.hpp"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace lumo {
namespace {

// ---- Byte reading ----

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
// Two little-endian halves joined: bytes 0x36, 0x00, 0x00, 0x00 give 54.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Failures found in a header while sizing the image carry "creating image decoder"; failures in
// the pixel data use `decode_error`, which carries "decoding image".
std::unexpected<Error> create_error(std::string text) {
    return std::unexpected(Error(std::move(text)).context("creating image decoder"));
}
std::unexpected<Error> decode_error(std::string text) {
    return std::unexpected(Error(std::move(text)).context("decoding image"));
}

// One channel of a bit-field pixel, scaled to 8 bits.
std::uint8_t mask_channel(std::uint32_t pixel, std::uint32_t mask) {
    // A channel with no mask bits reads as 0, and this return also keeps the shift loop below from
    // running forever.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    // `max` is the channel's largest raw value, and the rounding adds half of it. A 5-bit mask
    // 0x7c00 gives shift 10 and max 31, so a raw 16 becomes (16*255+15)/31 = 132 and a raw 31
    // becomes 255.
    std::uint32_t max = mask >> shift;
    std::uint32_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// ---- DIB ----

// Run-length encoded rows (8 or 4 bits a pixel), bottom-up. Pixels the runs skip (the rest of a
// line, a delta, an early end) stay transparent.
Result<ImageFrame> decode_rle(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint32_t w, std::uint32_t h,
                              std::span<const std::uint8_t> palette) {
    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    // The buffer starts zeroed, so any pixel that no run writes keeps alpha 0.
    frame.pixels.assign(std::size_t(w) * h * 4, 0);
    const std::size_t palette_size = palette.size() / 4;
    std::uint32_t x = 0, row = 0;  // row counts from the bottom
    auto put = [&](std::uint32_t index) {
        // Writes outside the bitmap are dropped, but `x` still advances, so a run that passes the
        // line end loses its tail rather than wrapping.
        if (x < w && row < h) {
            std::uint8_t* out = frame.pixels.data() + (std::size_t(h - 1 - row) * w + x) * 4;
            // Palette entries are 4 bytes in blue, green, red order. An index past the palette
            // falls back to entry 0.
            std::memcpy(out, palette.data() + (index < palette_size ? index : 0) * 4, 3);
            out[3] = 255;
        }
        ++x;
    };
    std::size_t at = 0;
    // Decoding ends when the rows run out or an end-of-bitmap code appears. Running out of data
    // first is an error.
    while (row < h) {
        if (at + 2 > data.size())
            return decode_error("BMP run-length data is truncated");
        const std::uint32_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {  // a run: one index, or two alternating nibbles
            // In 4-bit runs the two nibbles alternate, high first: count 3 with value 0x12 gives
            // indices 1, 2, 1.
            for (std::uint32_t i = 0; i < count; ++i)
                put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0f));
        } else if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: move right and up
            if (at + 2 > data.size())
                return decode_error("BMP run-length data is truncated");
            // The delta bytes are a right offset and then an up offset. Rows count from the
            // bottom, so up adds to `row`.
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {  // absolute: `value` indices, padded to a 16-bit boundary
            // `length` is the byte count of the literal indices: 5 four-bit indices take 3 bytes,
            // and the step below pads that to 4.
            const std::size_t length = bits == 8 ? value : (value + 1) / 2;
            if (at + length > data.size())
                return decode_error("BMP run-length data is truncated");
            for (std::uint32_t i = 0; i < value; ++i)
                put(bits == 8 ? data[at + i] : (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 0x0f));
            at += length + (length & 1);
        }
    }
    return frame;
}

// `dib` starts at the info header; `pixels_at` is the offset of the pixel rows within `dib`
// (0: right after the palette). Icons store twice the height (colour rows, then a 1-bit mask).
Result<ImageFrame> decode_dib(std::span<const std::uint8_t> dib, std::size_t pixels_at, bool icon,
                              const DecodeLimits& limits) {
    if (dib.size() < 40)
        return create_error("BMP info header is truncated");
    // The header's own size is checked so that the fields read at fixed offsets up to 40 lie
    // inside it.
    const std::uint32_t header_size = le32(dib, 0);
    if (header_size < 40 || header_size > dib.size())
        return create_error(fmt::format("unsupported BMP header of {} bytes", header_size));
    const std::int32_t width = static_cast<std::int32_t>(le32(dib, 4));
    std::int32_t height = static_cast<std::int32_t>(le32(dib, 8));
    const std::uint32_t bits = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16);
    std::uint32_t palette_size = le32(dib, 32);
    // The sign is taken before an icon's height is halved. A negative height marks rows stored
    // top-down.
    const bool top_down = height < 0;
    // Icon heights count the colour rows plus the mask rows: a stored 64 becomes 32.
    if (icon)
        height /= 2;
    // INT32_MIN cannot be negated in the next line, so it is refused here.
    if (width < 0 || height == std::numeric_limits<std::int32_t>::min())
        return create_error("BMP size is negative");
    const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(top_down ? -height : height);
    if (auto ok = check_image_size(w, h, limits, dib.size()); !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));

    // These are the defaults for 24 and 32 bits: 8 bits per colour, with no alpha unless an
    // uncompressed icon sets it below.
    std::uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    if (bits == 16)
        masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    std::size_t after_header = header_size;
    // With a 40-byte header the three masks follow it and the palette moves back to 52. Longer
    // headers hold them inline, and an alpha mask is held inline only from 56 bytes on.
    if (compression == 3) {  // bit fields: in the header from 52 bytes on, else right after it
        if (bits != 16 && bits != 32)
            return create_error("BMP bit fields need 16 or 32 bits a pixel");
        if (header_size < 52) {
            if (dib.size() < 52)
                return create_error("BMP bit fields are truncated");
            after_header = 52;
        }
        for (int i = 0; i < 3; ++i)
            masks[i] = le32(dib, 40 + 4 * std::size_t(i));
        masks[3] = header_size >= 56 ? le32(dib, 52) : 0;
    } else if (compression == 1 || compression == 2) {
        // Compression 1 is 8-bit runs and 2 is 4-bit runs. The run decoder only writes bottom-up
        // images without a mask.
        if (bits != (compression == 1 ? 8u : 4u) || top_down || icon)
            return create_error(fmt::format("BMP run-length compression {} with {} bits a pixel", compression, bits));
    } else if (compression != 0) {
        return create_error(fmt::format("unsupported BMP compression {}", compression));
    } else if (bits == 32) {
        masks[3] = icon ? 0xff000000 : 0;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return create_error(fmt::format("unsupported BMP depth of {} bits", bits));

    std::span<const std::uint8_t> palette;
    if (bits <= 8) {
        // A palette count of 0, or one larger than the depth can index, is replaced by the full
        // 2^bits entries.
        if (palette_size == 0 || palette_size > (1u << bits))
            palette_size = 1u << bits;
        if (after_header + std::size_t(palette_size) * 4 > dib.size())
            return create_error("BMP palette is truncated");
        palette = dib.subspan(after_header, std::size_t(palette_size) * 4);
        after_header += palette.size();
    }
    // Icons pass 0 here, so their rows are taken to start right after the palette.
    if (pixels_at == 0)
        pixels_at = after_header;
    if (compression == 1 || compression == 2) {
        if (pixels_at > dib.size())
            return decode_error("BMP pixel data is truncated");
        return decode_rle(dib.subspan(pixels_at), bits, w, h, palette);
    }
    // Rows are padded to 4 bytes: 24 bits at width 3 use 9 bytes and take a stride of 12.
    const std::size_t stride = ((std::size_t(bits) * w + 31) / 32) * 4;
    // The product is compared with the space that remains, so the sum is never formed and cannot
    // wrap.
    if (pixels_at > dib.size() || stride * h > dib.size() - pixels_at)
        return decode_error("BMP pixel data is truncated");

    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(std::size_t(w) * h * 4);
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* in = dib.data() + pixels_at + stride * row;
        const std::uint32_t y = top_down ? row : h - 1 - row;
        std::uint8_t* out = frame.pixels.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, out += 4) {
            if (bits <= 8) {
                // Sub-byte pixels are packed most significant bits first. At 4 bits, x=0 shifts by
                // 4 and x=1 by 0 within byte 0.
                std::uint32_t index =
                    (in[(std::size_t(x) * bits) / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                if (index >= palette_size)
                    index = 0;
                std::memcpy(out, palette.data() + index * 4, 3);
                out[3] = 255;
            } else if (bits == 24) {
                // 24-bit pixels are already blue, green, red, which matches the output order.
                std::memcpy(out, in + std::size_t(x) * 3, 3);
                out[3] = 255;
            } else {
                std::uint32_t pixel =
                    bits == 16 ? le16({in, stride}, std::size_t(x) * 2) : le32({in, stride}, std::size_t(x) * 4);
                // The output is blue, green, red, alpha, so the mask indices run in reverse.
                out[0] = mask_channel(pixel, masks[2]);
                out[1] = mask_channel(pixel, masks[1]);
                out[2] = mask_channel(pixel, masks[0]);
                out[3] = masks[3] != 0 ? mask_channel(pixel, masks[3]) : 255;
            }
        }
    }
    // A 32-bit icon already has alpha from its top byte, so only shallower icons read the 1-bit
    // AND mask.
    if (icon && bits != 32) {
        // The AND mask follows the colour rows: a set bit is a transparent pixel.
        const std::size_t mask_stride = ((std::size_t(w) + 31) / 32) * 4;
        const std::size_t mask_at = pixels_at + stride * h;
        // When the mask is absent or short, every pixel stays opaque and the decode still
        // succeeds.
        if (mask_at <= dib.size() && mask_stride * h <= dib.size() - mask_at) {
            for (std::uint32_t row = 0; row < h; ++row) {
                const std::uint8_t* in = dib.data() + mask_at + mask_stride * row;
                const std::uint32_t y = h - 1 - row;
                for (std::uint32_t x = 0; x < w; ++x)
                    if ((in[x / 8] >> (7 - x % 8)) & 1)
                        frame.pixels[(std::size_t(y) * w + x) * 4 + 3] = 0;
            }
        }
    }
    return frame;
}

}  // namespace

// ---- BMP ----

Result<ImageFrame> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // The file needs 14 bytes of file header plus a 40-byte info header.
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return create_error("not a BMP file");
    // This offset counts from the start of the file. It is rebased by 14 when it is passed to
    // `decode_dib`, which sees only the bytes after the file header.
    const std::uint32_t pixels_at = le32(bytes, 10);
    if (pixels_at < 14 + 40 || pixels_at > bytes.size())
        return create_error("BMP pixel offset is out of the file");
    return decode_dib(bytes.subspan(14), pixels_at - 14, false, limits);
}

// ---- ICO ----

Result<ImageFrame> decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    // The reserved word must be 0, and the type must be 1 or 2.
    if (bytes.size() < 6 || le16(bytes, 0) != 0 || (le16(bytes, 2) != 1 && le16(bytes, 2) != 2))
        return create_error("not an ICO file");
    const std::uint32_t count = le16(bytes, 4);
    // Each directory entry is 16 bytes long and follows the 6-byte header.
    if (count == 0 || 6 + std::size_t(count) * 16 > bytes.size())
        return create_error("ICO directory is empty or truncated");
    // The largest entry, the deepest among equals.
    std::size_t best = 0;
    std::uint64_t best_key = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + std::size_t(i) * 16;
        // A stored side of 0 means 256.
        std::uint64_t w = bytes[entry] == 0 ? 256 : bytes[entry], h = bytes[entry + 1] == 0 ? 256 : bytes[entry + 1];
        // The area sits above the 16-bit depth from offset 6, so a larger entry always wins and
        // depth only breaks ties. 32x32 at 32 bits gives (1024<<16)|32. Because the comparison is
        // strict, the earliest of exact equals is kept.
        std::uint64_t key = (w * h) << 16 | le16(bytes, entry + 6);
        if (key > best_key)
            best_key = key, best = entry;
    }
    // Each entry holds its data size at offset 8 and its data offset at offset 12.
    const std::uint32_t size = le32(bytes, best + 8), offset = le32(bytes, best + 12);
    if (offset > bytes.size() || size > bytes.size() - offset)
        return create_error("ICO entry is out of the file");
    std::span<const std::uint8_t> data = bytes.subspan(offset, size);
    // Entries stored as PNG go to the PNG decoder, and its first frame is used.
    if (sniff_image_format(data) == ImageFormat::Png) {
        auto frames = decode_static_image(data, ImageFormat::Png, limits);
        if (!frames)
            return std::unexpected(std::move(frames.error()));
        return std::move(frames->front());
    }
    return decode_dib(data, 0, true, limits);
}

// ---- PNM ----

namespace {

struct PnmReader {
    std::span<const std::uint8_t> bytes;
    // The cursor starts past the two-byte magic.
    std::size_t at = 2;

    void skip_space() {
        while (at < bytes.size()) {
            // A comment runs to the newline, and the newline is then consumed as white space.
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
    }
    // Returns nothing when no digit follows or when the value would pass 32 bits.
    std::optional<std::uint32_t> number() {
        skip_space();
        if (at >= bytes.size() || !std::isdigit(bytes[at]))
            return std::nullopt;
        std::uint64_t value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            value = value * 10 + (bytes[at++] - '0');
            if (value > 0xffffffffu)
                return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }
    // P1's samples may be written without separating spaces.
    std::optional<std::uint32_t> bit() {
        // Only one character is taken per call, so "0110" yields four samples.
        skip_space();
        if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1'))
            return std::nullopt;
        return static_cast<std::uint32_t>(bytes[at++] - '0');
    }
};

}  // namespace

Result<ImageFrame> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return create_error("not a PNM file");
    // Kinds 1 and 4 are bitmaps, 2 and 5 grey, 3 and 6 colour. Kinds 1 to 3 are text and 4 to 6
    // are binary.
    const int kind = bytes[1] - '0';
    const bool bitmap = kind == 1 || kind == 4;
    const bool colour = kind == 3 || kind == 6;
    const bool ascii = kind <= 3;
    PnmReader reader{bytes};
    auto width = reader.number();
    auto height = reader.number();
    // A bitmap header has no maximum value, so 1 is set and the check below passes.
    std::optional<std::uint32_t> maxval = 1;
    if (!bitmap)
        maxval = reader.number();
    if (!width || !height || !maxval)
        return create_error("PNM header is malformed");
    if (*maxval == 0 || *maxval > 65535)
        return create_error(fmt::format("PNM maximum value {} is out of range", *maxval));
    if (auto ok = check_image_size(*width, *height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    if (!ascii)
        ++reader.at;  // one white-space byte ends the header

    const std::uint32_t w = *width, h = *height, max = *maxval;
    const int channels = colour ? 3 : 1;
    // Samples above 255 take two bytes, stored big-endian, as read below.
    const std::size_t sample_bytes = max > 255 ? 2 : 1;
    if (!ascii) {
        // Bitmap rows are packed 8 pixels to a byte, each row padded to a whole byte: width 10
        // needs 2 bytes a row.
        std::size_t need = bitmap ? (std::size_t(w) + 7) / 8 * h : std::size_t(w) * h * channels * sample_bytes;
        if (reader.at > bytes.size() || bytes.size() - reader.at < need)
            return decode_error("PNM pixel data is truncated");
    }
    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(std::size_t(w) * h * 4);
    // Samples are clamped to `max`, then rounded onto 0-255: with max 15, a sample of 8 gives
    // (2040+7)/15 = 136.
    auto scale = [&](std::uint32_t v) -> std::uint8_t {
        if (v > max)
            v = max;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = &frame.pixels[(std::size_t(y) * w + x) * 4];
            std::uint32_t sample[3] = {0, 0, 0};
            if (bitmap) {
                std::optional<std::uint32_t> value;
                // Binary bitmap bits are addressed from the start of the data for every pixel, so
                // `reader.at` does not move for them.
                if (ascii)
                    value = reader.bit();
                else
                    value = (bytes[reader.at + (std::size_t(w) + 7) / 8 * y + x / 8] >> (7 - x % 8)) & 1;
                if (!value)
                    return decode_error("PNM pixel data is truncated");
                std::uint8_t grey = *value ? 0 : 255;  // 1 is black
                out[0] = out[1] = out[2] = grey;
                out[3] = 255;
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                if (ascii) {
                    auto value = reader.number();
                    if (!value)
                        return decode_error("PNM pixel data is truncated");
                    sample[c] = *value;
                } else if (sample_bytes == 2) {
                    sample[c] = (bytes[reader.at] << 8) | bytes[reader.at + 1];
                    reader.at += 2;
                } else {
                    sample[c] = bytes[reader.at++];
                }
            }
            if (colour) {
                // PNM stores red, green, blue, and the output wants blue first.
                out[0] = scale(sample[2]), out[1] = scale(sample[1]), out[2] = scale(sample[0]);
            } else {
                out[0] = out[1] = out[2] = scale(sample[0]);
            }
            out[3] = 255;
        }
    }
    return frame;
}

}  // namespace lumo
