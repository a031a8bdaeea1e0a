/*
 * Builds the Home-kind scene that both benchmarks draw, and the bytes they fill their textures
 * with, using only fixed arithmetic so every call gives the same records. make sets the picture
 * over the whole target and then appends shadows in a fixed order: 150 particles, the glow at
 * index 150, then one per widget. BM_HomeIdle relies on that order when it moves shadows by index.
 * The widgets and their drop shadows come from one loop, and the text comes from glyph_lines.
 */
#include "home_scene.hpp"

namespace home_scene {

namespace {

Bounds_ScaledPixels box(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
ContentMask_ScaledPixels everything() { return {box(0, 0, WIDTH, HEIGHT)}; }
Corners_ScaledPixels radii(float r) { return {r, r, r, r}; }

}  // namespace

// The same size always gives the same bytes: bits 24 to 31 of the index times a fixed odd
// multiplier.
std::vector<std::uint8_t> texture_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return bytes;
}

// Glyph i sits in column i % per_line, 12 apart, on line i / per_line. Its tile sits 40 to an
// atlas row, 12 by 16 apart. For i 85 with 80 per line from (60, 140) and step 70: bounds (120,
// 210), tile (60, 32).
std::vector<MonochromeSprite> glyph_lines(int count, int per_line, int left, int top, int line_step) {
    std::vector<MonochromeSprite> text;
    for (int i = 0; i < count; ++i) {
        MonochromeSprite m{};
        m.bounds = box(float(left + (i % per_line) * 12), float(top + (i / per_line) * line_step), 10, 14);
        m.content_mask = everything();
        m.color = {0, 0, 1, 1};
        m.tile.bounds = {{(i % 40) * 12, (i / 40) * 16}, {10, 14}};
        m.transformation = {{{1, 0}, {0, 1}}, {0, 0}};
        text.push_back(m);
    }
    return text;
}

Scene make() {
    Scene scene;
    scene.picture = {};  // square corners, in colour
    scene.picture.bounds = box(0, 0, WIDTH, HEIGHT);
    scene.picture.content_mask = everything();
    scene.picture.opacity = 1;
    scene.picture.tile.bounds = {{0, 0}, {WIDTH, HEIGHT}};
    auto shadow = [&](Bounds_ScaledPixels bounds, float radius, float blur, float alpha) {
        Shadow s{};
        s.bounds = bounds;
        s.corner_radii = radii(radius);
        s.blur_radius = blur;
        s.content_mask = everything();
        s.color = {0, 0, 1, alpha};
        s.element_bounds = bounds;
        scene.shadows.push_back(s);
    };
    // Particle size runs 3 to 6, with radius half the size and blur 1 or 2. i 5 is 4 by 4 at (655,
    // 355) with radius 2 and blur 2.
    for (int i = 0; i < 150; ++i) {
        const float d = float(3 + i % 4);
        shadow(box(float((i * 131) % 1100), float((i * 71) % 620), d, d), d / 2, float(1 + i % 2), 0.8f);
    }
    shadow(box(480, 300, 180, 180), 90, 144, 0.4f);
    // Panels come first, at x 40 and 720. The rest sit six to a row, 180 apart and 70 down: i 7 is
    // at (220, 190). Each drop shadow is its widget's box moved 4 down, with the same radius.
    for (int i = 0; i < 36; ++i) {
        Quad q{};
        if (i < 2)
            q.bounds = box(40 + float(i) * 680, 80, 400, 420);  // panels
        else
            q.bounds = box(float(40 + (i % 6) * 180), float(120 + (i / 6) * 70), 160, 44);  // buttons and pills
        q.content_mask = everything();
        q.background.tag = 0;
        q.background.solid = {0.6f, 0.2f, 0.15f, 0.7f};
        q.border_color = {0.6f, 0.1f, 0.8f, 0.5f};
        q.border_widths = {1, 1, 1, 1};
        q.corner_radii = radii(i < 2 ? 16 : 22);
        scene.widgets.push_back(q);
        shadow(box(q.bounds.origin.x, q.bounds.origin.y + 4, q.bounds.size.width, q.bounds.size.height),
               q.corner_radii.top_left, i < 2 ? 16 : 8, 0.35f);
    }
    scene.text = glyph_lines(400, 80, 60, 140, 70);
    return scene;
}

}  // namespace home_scene
