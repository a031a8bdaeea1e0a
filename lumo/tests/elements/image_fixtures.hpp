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
Bytes tiff(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int orientation = 1);
Bytes webp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
// Lossless frames of 100 ms each.
Bytes animated_webp(std::uint32_t w, std::uint32_t h, const std::vector<std::vector<std::uint8_t>>& frames);
Bytes bmp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
Bytes ico(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);
Bytes ppm(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba);

// A GIF of full-canvas frames, each filled with one colour, 50 ms each. The frames listed in
// `corrupt` get a descriptor that reaches past the canvas.
struct GifFrame {
    Rgba colour;
    bool corrupt = false;
};
Bytes gif(std::uint16_t w, std::uint16_t h, const std::vector<GifFrame>& frames);

// An SVG document of the given size holding one rectangle; with `text`, a text element too.
Bytes svg(double w, double h, bool text = false);

}  // namespace lumo::image_fixtures
