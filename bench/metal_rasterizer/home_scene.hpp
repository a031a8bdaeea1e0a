#pragma once
// The Home view's kind of frame as records, shared by the rasteriser's benchmark and the cairo
// program drawing the same scene: the splash picture, 150 particles with soft halos of 3 to 6
// pixels (blur 1 to 2) and one large glow, 36 widgets (rounded, bordered, with a drop shadow of
// blur 8 to 16: buttons, pills, two panels) and 400 glyphs of 10 by 14 pixels.

#include <cstdint>
#include <vector>

#include "lumo_apple/shader_cpu.hpp"

namespace home_scene {

using namespace lumo_apple::shaders;

constexpr int WIDTH = 1120;
constexpr int HEIGHT = 630;
constexpr int ATLAS_SIZE = 512;

struct Scene {
    PolychromeSprite picture;
    std::vector<Shadow> shadows;
    std::vector<Quad> widgets;
    std::vector<MonochromeSprite> text;
};

Scene make();

// `count` glyphs of 10 by 14 pixels, `per_line` to a line from (left, top), lines `line_step`
// apart; their tiles walk the glyph atlas.
std::vector<MonochromeSprite> glyph_lines(int count, int per_line, int left, int top, int line_step);

// The pseudo-random bytes both sides fill their textures with.
std::vector<std::uint8_t> texture_bytes(std::size_t size);

}  // namespace home_scene
