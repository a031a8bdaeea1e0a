#pragma once
// Small images made in code with each format's own encoder (or by hand for the simple formats),
// so the decoder tests need no binary files. Pixels are given as R, G, B, A.

#include <array>
#include <cstdint>
#include <vector>

namespace lumo::image_fixtures {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// A w x h image filled with `fill`, with `first` at (0, 0).
std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h, Rgba first, Rgba fill);

Bytes png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
// Quality 100; with an EXIF block carrying `orientation` when it is not 0.
Bytes jpeg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int orientation = 0);
// A w x h CMYK JPEG of one colour, written as Adobe's encoder does (inverted ink, Adobe marker).
Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, Rgba rgb);
// A 16-bit grey PNG of one row, without a gamma chunk.
Bytes png_grey16(const std::vector<std::uint16_t>& row);
// An 8-bit (RLE8) or 4-bit (RLE4) run-length BMP: `data` is the encoded runs, `palette` R, G, B
// colours.
Bytes rle_bmp(std::uint32_t w, std::uint32_t h, int bits, const std::vector<Rgba>& palette, const Bytes& data);
Bytes tiff(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int orientation = 1);
Bytes webp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
// Lossless frames of 100 ms each.
Bytes animated_webp(std::uint32_t w, std::uint32_t h, const std::vector<std::vector<std::uint8_t>>& frames);
Bytes bmp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
Bytes ico(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
Bytes ppm(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);

// A GIF of frames each filled with one colour, 50 ms each: the whole canvas, or the rectangle
// given. A `corrupt` frame gets a descriptor of width 0; a `bad_data` one, compressed data no
// decoder can follow (codes that are not in the table yet).
struct GifFrame {
    Rgba colour;
    bool corrupt = false;
    bool bad_data = false;
    std::uint16_t left = 0, top = 0;
    std::uint16_t width = 0, height = 0;  // 0: the canvas's
};
Bytes gif(std::uint16_t w, std::uint16_t h, const std::vector<GifFrame>& frames);

// An SVG document of the given size holding one rectangle; with `text`, a text element too.
Bytes svg(double w, double h, bool text = false);

}  // namespace lumo::image_fixtures
