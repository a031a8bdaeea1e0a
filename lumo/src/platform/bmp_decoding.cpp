// BMP and ICO, small enough to read here. Sections: byte reading; DIB (the pixel part of BMP
// and of non-PNG icons); BMP; ICO.

#include "platform/image_decoders.hpp"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace lumo {
namespace {

// ---- Byte reading ----

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// One channel of a bit-field pixel, scaled to 8 bits.
std::uint8_t mask_channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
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
    frame.pixels.assign(std::size_t(w) * h * 4, 0);
    const std::size_t palette_size = palette.size() / 4;
    std::uint32_t x = 0, row = 0;  // row counts from the bottom
    auto put = [&](std::uint32_t index) {
        if (x < w && row < h) {
            std::uint8_t* out = frame.pixels.data() + (std::size_t(h - 1 - row) * w + x) * 4;
            std::memcpy(out, palette.data() + (index < palette_size ? index : 0) * 4, 3);
            out[3] = 255;
        }
        ++x;
    };
    std::size_t at = 0;
    while (row < h) {
        if (at + 2 > data.size())
            return decode_error("BMP run-length data is truncated");
        const std::uint32_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {  // a run: one index, or two alternating nibbles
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
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {  // absolute: `value` indices, padded to a 16-bit boundary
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

// What the info header, its bit fields and its palette say of the pixel rows.
struct DibLayout {
    std::uint32_t width = 0, height = 0, bits = 0, compression = 0;
    bool top_down = false;
    std::uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};  // R, G, B, A
    std::span<const std::uint8_t> palette;
    std::uint32_t palette_size = 0;
    std::size_t after_header = 0;  // where the rows start when the file does not say
};

// The size, depth and compression, with the size check.
Result<DibLayout> read_dib_header(std::span<const std::uint8_t> dib, bool icon, const DecodeLimits& limits) {
    if (dib.size() < 40)
        return create_error("BMP info header is truncated");
    const std::uint32_t header_size = le32(dib, 0);
    if (header_size < 40 || header_size > dib.size())
        return create_error(fmt::format("unsupported BMP header of {} bytes", header_size));
    const std::int32_t width = static_cast<std::int32_t>(le32(dib, 4));
    std::int32_t height = static_cast<std::int32_t>(le32(dib, 8));
    DibLayout layout;
    layout.bits = le16(dib, 14);
    layout.compression = le32(dib, 16);
    layout.palette_size = le32(dib, 32);
    layout.after_header = header_size;
    layout.top_down = height < 0;
    if (icon)
        height /= 2;
    if (width < 0 || height == std::numeric_limits<std::int32_t>::min())
        return create_error("BMP size is negative");
    layout.width = std::uint32_t(width);
    layout.height = std::uint32_t(layout.top_down ? -height : height);
    if (auto ok = check_image_size(layout.width, layout.height, limits, dib.size()); !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    return layout;
}

// The channel masks each compression and depth implies or gives, and the depth's check.
Result<void> read_dib_masks(std::span<const std::uint8_t> dib, bool icon, DibLayout& layout) {
    const std::uint32_t header_size = le32(dib, 0);
    if (layout.bits == 16)
        layout.masks[0] = 0x7c00, layout.masks[1] = 0x03e0, layout.masks[2] = 0x001f;
    if (layout.compression == 3) {  // bit fields: in the header from 52 bytes on, else right after it
        if (layout.bits != 16 && layout.bits != 32)
            return create_error("BMP bit fields need 16 or 32 bits a pixel");
        if (header_size < 52) {
            if (dib.size() < 52)
                return create_error("BMP bit fields are truncated");
            layout.after_header = 52;
        }
        for (int i = 0; i < 3; ++i)
            layout.masks[i] = le32(dib, 40 + 4 * std::size_t(i));
        layout.masks[3] = header_size >= 56 ? le32(dib, 52) : 0;
    } else if (layout.compression == 1 || layout.compression == 2) {
        if (layout.bits != (layout.compression == 1 ? 8u : 4u) || layout.top_down || icon)
            return create_error(
                fmt::format("BMP run-length compression {} with {} bits a pixel", layout.compression, layout.bits));
    } else if (layout.compression != 0) {
        return create_error(fmt::format("unsupported BMP compression {}", layout.compression));
    } else if (layout.bits == 32) {
        layout.masks[3] = icon ? 0xff000000 : 0;
    }
    const std::uint32_t bits = layout.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return create_error(fmt::format("unsupported BMP depth of {} bits", bits));
    return {};
}

// The palette of a depth of 8 bits or fewer, after the header and its bit fields.
Result<void> read_dib_palette(std::span<const std::uint8_t> dib, DibLayout& layout) {
    if (layout.bits > 8)
        return {};
    if (layout.palette_size == 0 || layout.palette_size > (1u << layout.bits))
        layout.palette_size = 1u << layout.bits;
    if (layout.after_header + std::size_t(layout.palette_size) * 4 > dib.size())
        return create_error("BMP palette is truncated");
    layout.palette = dib.subspan(layout.after_header, std::size_t(layout.palette_size) * 4);
    layout.after_header += layout.palette.size();
    return {};
}

// Uncompressed rows, each padded to 4 bytes, bottom-up unless the height was negative.
void read_dib_rows(std::span<const std::uint8_t> dib, std::size_t pixels_at, std::size_t stride,
                   const DibLayout& layout, ImageFrame& frame) {
    const std::uint32_t w = layout.width, h = layout.height, bits = layout.bits;
    const std::uint32_t* masks = layout.masks;
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* in = dib.data() + pixels_at + stride * row;
        const std::uint32_t y = layout.top_down ? row : h - 1 - row;
        std::uint8_t* out = frame.pixels.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, out += 4) {
            if (bits <= 8) {
                std::uint32_t index =
                    (in[(std::size_t(x) * bits) / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                if (index >= layout.palette_size)
                    index = 0;
                std::memcpy(out, layout.palette.data() + index * 4, 3);
                out[3] = 255;
            } else if (bits == 24) {
                std::memcpy(out, in + std::size_t(x) * 3, 3);
                out[3] = 255;
            } else {
                std::uint32_t pixel =
                    bits == 16 ? le16({in, stride}, std::size_t(x) * 2) : le32({in, stride}, std::size_t(x) * 4);
                out[0] = mask_channel(pixel, masks[2]);
                out[1] = mask_channel(pixel, masks[1]);
                out[2] = mask_channel(pixel, masks[0]);
                out[3] = masks[3] != 0 ? mask_channel(pixel, masks[3]) : 255;
            }
        }
    }
}

// An icon's AND mask, after its colour rows: a set bit is a transparent pixel. A file without
// the whole mask keeps its pixels opaque.
void apply_icon_mask(std::span<const std::uint8_t> dib, std::size_t mask_at, ImageFrame& frame) {
    const std::uint32_t w = frame.width, h = frame.height;
    const std::size_t mask_stride = ((std::size_t(w) + 31) / 32) * 4;
    if (mask_at > dib.size() || mask_stride * h > dib.size() - mask_at)
        return;
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* in = dib.data() + mask_at + mask_stride * row;
        const std::uint32_t y = h - 1 - row;
        for (std::uint32_t x = 0; x < w; ++x)
            if ((in[x / 8] >> (7 - x % 8)) & 1)
                frame.pixels[(std::size_t(y) * w + x) * 4 + 3] = 0;
    }
}

// `dib` starts at the info header; `pixels_at` is the offset of the pixel rows within `dib`
// (0: right after the palette). Icons store twice the height (colour rows, then a 1-bit mask).
Result<ImageFrame> decode_dib(std::span<const std::uint8_t> dib, std::size_t pixels_at, bool icon,
                              const DecodeLimits& limits) {
    Result<DibLayout> layout = read_dib_header(dib, icon, limits);
    if (!layout)
        return std::unexpected(std::move(layout.error()));
    if (auto masks = read_dib_masks(dib, icon, *layout); !masks)
        return std::unexpected(std::move(masks.error()));
    if (auto palette = read_dib_palette(dib, *layout); !palette)
        return std::unexpected(std::move(palette.error()));
    if (pixels_at == 0)
        pixels_at = layout->after_header;
    const std::uint32_t w = layout->width, h = layout->height;
    if (layout->compression == 1 || layout->compression == 2) {
        if (pixels_at > dib.size())
            return decode_error("BMP pixel data is truncated");
        return decode_rle(dib.subspan(pixels_at), layout->bits, w, h, layout->palette);
    }
    const std::size_t stride = ((std::size_t(layout->bits) * w + 31) / 32) * 4;
    if (pixels_at > dib.size() || stride * h > dib.size() - pixels_at)
        return decode_error("BMP pixel data is truncated");

    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(std::size_t(w) * h * 4);
    read_dib_rows(dib, pixels_at, stride, *layout, frame);
    if (icon && layout->bits != 32)
        apply_icon_mask(dib, pixels_at + stride * h, frame);
    return frame;
}

}  // namespace

// ---- BMP ----

Result<ImageFrame> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return create_error("not a BMP file");
    const std::uint32_t pixels_at = le32(bytes, 10);
    if (pixels_at < 14 + 40 || pixels_at > bytes.size())
        return create_error("BMP pixel offset is out of the file");
    return decode_dib(bytes.subspan(14), pixels_at - 14, false, limits);
}

// ---- ICO ----

Result<ImageFrame> decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.size() < 6 || le16(bytes, 0) != 0 || (le16(bytes, 2) != 1 && le16(bytes, 2) != 2))
        return create_error("not an ICO file");
    const std::uint32_t count = le16(bytes, 4);
    if (count == 0 || 6 + std::size_t(count) * 16 > bytes.size())
        return create_error("ICO directory is empty or truncated");
    // The largest entry, the deepest among equals.
    std::size_t best = 0;
    std::uint64_t best_key = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + std::size_t(i) * 16;
        std::uint64_t w = bytes[entry] == 0 ? 256 : bytes[entry], h = bytes[entry + 1] == 0 ? 256 : bytes[entry + 1];
        std::uint64_t key = (w * h) << 16 | le16(bytes, entry + 6);
        if (key > best_key)
            best_key = key, best = entry;
    }
    const std::uint32_t size = le32(bytes, best + 8), offset = le32(bytes, best + 12);
    if (offset > bytes.size() || size > bytes.size() - offset)
        return create_error("ICO entry is out of the file");
    std::span<const std::uint8_t> data = bytes.subspan(offset, size);
    if (sniff_image_format(data) == ImageFormat::Png) {
        auto frames = decode_static_image(data, ImageFormat::Png, limits);
        if (!frames)
            return std::unexpected(std::move(frames.error()));
        return std::move(frames->front());
    }
    return decode_dib(data, 0, true, limits);
}

}  // namespace lumo
