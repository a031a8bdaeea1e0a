#include "image_containers.hpp"

#include <zlib.h>

#include <algorithm>
#include <initializer_list>

namespace image_containers {

namespace {

// Byte by byte: inserting a list of bytes at the end of a vector makes GCC 12 warn falsely at -O3.
void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        out.push_back(b);
}
void put_n(Bytes& out, std::size_t count, std::uint8_t value) { out.resize(out.size() + count, value); }
void put16(Bytes& out, std::uint32_t v) { out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8)); }
void put16_big(Bytes& out, std::uint32_t v) { out.push_back(std::uint8_t(v >> 8)), out.push_back(std::uint8_t(v)); }

// Sub-blocks of at most 255 bytes, then the empty one.
void put_sub_blocks(Bytes& out, const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    out.push_back(0);
}

// Entropy-coded bits, most significant first, with a 0 stuffed after every 0xFF byte.
struct JpegBits {
    Bytes& out;
    std::uint32_t bits = 0;
    int count = 0;
    void put(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(std::uint8_t(bits));
                if (std::uint8_t(bits) == 0xff)
                    out.push_back(0);
                bits = 0, count = 0;
            }
        }
    }
    void finish() {  // padded with 1 bits
        while (count != 0)
            put(1, 1);
    }
};

// A scan of the one component: its header, and unless cut, its data.
void flat_jpeg_scan(Bytes& out, int first, int last, std::uint64_t blocks, bool progressive, bool cut) {
    put(out, {0xff, 0xda, 0, 8, 1, 1, 0x00, std::uint8_t(first), std::uint8_t(last), 0});
    if (cut)
        return;
    JpegBits bits{out};
    for (std::uint64_t left = blocks; left > 0;) {
        if (!progressive) {  // DC difference 0 (code 0), then the block's end (code 0000)
            bits.put(0, 1), bits.put(0, 4), --left;
        } else if (first == 0) {  // DC difference 0
            bits.put(0, 1), --left;
        } else {  // a run of 2^r to 2^(r+1) - 1 empty blocks: code r (four bits), then r bits
            int r = 0;
            while (r < 14 && (std::uint64_t(2) << r) <= left)
                ++r;
            const std::uint64_t run = std::min(left, (std::uint64_t(2) << r) - 1);
            bits.put(std::uint32_t(r), 4), bits.put(std::uint32_t(run - (std::uint64_t(1) << r)), r);
            left -= run;
        }
    }
    bits.finish();
}

}  // namespace

Bytes gif(std::uint16_t width, std::uint16_t height, const std::vector<Rgb>& colours,
          const std::vector<GifFrame>& frames) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width), put16(out, height);
    put(out, {0xf6, 0, 0});  // a global table of 128 colours
    for (std::size_t i = 0; i < 128; ++i) {
        const Rgb c = i < colours.size() ? colours[i] : Rgb{0, 0, 0};
        put(out, {c.r, c.g, c.b});
    }
    for (const GifFrame& frame : frames) {
        const std::uint8_t index = frame.index & 0x7f;
        const auto flags = std::uint8_t((frame.disposal & 7) << 2 | (frame.transparent ? 1 : 0));
        put(out, {0x21, 0xf9, 4, flags});
        put16(out, frame.delay);
        put(out, {index, 0});
        out.push_back(0x2c);
        put16(out, frame.left), put16(out, frame.top), put16(out, frame.width), put16(out, frame.height);
        out.push_back(frame.interlaced ? 0x40 : 0);
        out.push_back(7);
        Bytes codes;
        const std::uint64_t pixels =
            std::min<std::uint64_t>(std::uint64_t(frame.width) * frame.height, frame.most_pixels);
        for (std::uint64_t i = 0; i < pixels; ++i) {
            if (i % 100 == 0)
                codes.push_back(128);  // clear
            codes.push_back(frame.bad_data ? 250 : index);
        }
        codes.push_back(129);  // end
        put_sub_blocks(out, codes);
    }
    out.push_back(0x3b);
    return out;
}

Bytes tiny_gif(std::uint16_t width, std::uint16_t height, std::uint16_t left, std::uint16_t top, Rgb colour) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width), put16(out, height);
    put(out, {0, 0, 0});  // no global table, background 0, no aspect
    out.push_back(0x2c);
    put16(out, left), put16(out, top), put16(out, 1), put16(out, 1);
    out.push_back(0x80);  // a local table of two colours
    put(out, {colour.r, colour.g, colour.b, 0, 0, 0});
    // Minimum code size 2: clear (4), index 0, end (5), three bits each, low bits first.
    put(out, {2, 2, 0x44, 0x01, 0, 0x3b});
    return out;
}

Bytes flat_grey_jpeg(const FlatJpeg& shape) {
    Bytes out{0xff, 0xd8};
    put(out, {0xff, 0xdb, 0, 67, 0});  // quantisation table 0: every step 1
    put_n(out, 64, 1);
    put(out, {0xff, std::uint8_t(shape.progressive ? 0xc2 : 0xc0), 0, 11, 8});
    put16_big(out, shape.height), put16_big(out, shape.width);
    put(out, {1, 1, 0x11, 0});
    // DC table 0: one code, 0, for a difference of category 0. AC table 0: codes of four bits
    // 0000 to 1110 for the runs of 2^r empty blocks (symbol r << 4; 0x00 also ends a block).
    put(out, {0xff, 0xc4, 0, 20, 0x00, 1});
    put_n(out, 15, 0);
    out.push_back(0x00);
    put(out, {0xff, 0xc4, 0, 34, 0x10, 0, 0, 0, 15});
    put_n(out, 12, 0);
    for (int r = 0; r < 15; ++r)
        out.push_back(std::uint8_t(r << 4));
    const std::uint64_t blocks = std::uint64_t((shape.width + 7) / 8) * ((shape.height + 7) / 8);
    if (!shape.progressive) {
        flat_jpeg_scan(out, 0, 63, blocks, false, shape.cut);
    } else {
        int scans = 0;
        if (shape.dc_scan && !(shape.cut && scans > 0))
            flat_jpeg_scan(out, 0, 0, blocks, true, shape.cut), ++scans;
        for (int i = 0; i < shape.ac_scans && !(shape.cut && scans > 0); ++i)
            flat_jpeg_scan(out, 1, 1, blocks, true, shape.cut), ++scans;
    }
    if (!shape.cut)
        put(out, {0xff, 0xd9});
    return out;
}

namespace {

// A chunk: its length, type, data and the CRC of type and data.
void put_png_chunk(Bytes& out, const char* type, const Bytes& data) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(data.size() >> s));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(crc >> s));
}

}  // namespace

Bytes flat_png(const FlatPng& shape) {
    const std::uint8_t channels = shape.colour_type == 2   ? 3
                                  : shape.colour_type == 4 ? 2
                                  : shape.colour_type == 6 ? 4
                                                           : 1;
    const std::uint64_t row_bytes = 1 + (std::uint64_t(shape.width) * channels * shape.depth + 7) / 8;
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    for (std::uint32_t v : {shape.width, shape.height})
        for (int s = 24; s >= 0; s -= 8)
            header.push_back(std::uint8_t(v >> s));
    put(header, {shape.depth, shape.colour_type, 0, 0, 0});
    put_png_chunk(out, "IHDR", header);
    if (shape.colour_type == 3)
        put_png_chunk(out, "PLTE", {200, 100, 50});
    const Bytes raw(std::min<std::uint64_t>(shape.rows, shape.height) * row_bytes, 0);
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
    packed.resize(packed_size);
    put_png_chunk(out, "IDAT", packed);
    put_png_chunk(out, "IEND", {});
    return out;
}

Bytes flat_tiff(const FlatTiff& shape) {
    const std::uint32_t strips = (shape.height + shape.rows_per_strip - 1) / shape.rows_per_strip;
    constexpr std::uint32_t ENTRIES = 9;
    const std::uint32_t offsets_at = 8 + 2 + ENTRIES * 12 + 4;
    const std::uint32_t counts_at = offsets_at + 4 * strips;
    const std::uint32_t data_at = counts_at + 4 * strips;
    auto put32 = [](Bytes& out, std::uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); };
    Bytes out{'I', 'I', 42, 0};
    put32(out, 8);
    put16(out, ENTRIES);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put16(out, tag), put16(out, type), put32(out, count), put32(out, value);
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4;
    entry(256, LONG, 1, shape.width);
    entry(257, LONG, 1, shape.height);
    entry(258, SHORT, 1, 8);  // bits a sample
    entry(259, SHORT, 1, 1);  // no compression
    entry(262, SHORT, 1, 1);  // 0 is black
    entry(273, LONG, strips, offsets_at);
    entry(277, SHORT, 1, 1);  // samples a pixel
    entry(278, LONG, 1, shape.rows_per_strip);
    entry(279, LONG, strips, counts_at);
    put32(out, 0);  // no next directory
    const std::uint32_t strip_bytes = shape.width * shape.rows_per_strip;
    for (std::uint32_t i = 0; i < strips; ++i)
        put32(out, data_at + i * strip_bytes);
    for (std::uint32_t i = 0; i < strips; ++i)
        put32(out, std::min(strip_bytes, shape.width * (shape.height - i * shape.rows_per_strip)));
    put_n(out, std::min<std::uint64_t>(shape.data_bytes, std::uint64_t(shape.width) * shape.height), 0);
    return out;
}

}  // namespace image_containers
