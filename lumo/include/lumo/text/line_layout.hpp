#pragma once
// Shaped text as the platform text system returns it: the runs of one line, each in the font
// the platform actually used, with glyphs in visual order.

#include <cstddef>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/text/font.hpp"

namespace lumo {

// `len` bytes of UTF-8 text in one font. A line is described as a text plus runs covering it
// in order.
struct FontRun {
    std::size_t len = 0;
    FontId font_id;
    friend constexpr bool operator==(const FontRun&, const FontRun&) noexcept = default;
};

struct ShapedGlyph {
    GlyphId id = 0;
    Point<Pixels> position;  // x from the line's start, y from the baseline
    std::size_t index = 0;   // byte offset of the first character the glyph draws
    bool is_emoji = false;
    friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

struct ShapedRun {
    FontId font_id;  // the font actually used
    std::vector<ShapedGlyph> glyphs;
    friend bool operator==(const ShapedRun&, const ShapedRun&) = default;
};

struct LineLayout {
    Pixels font_size;
    Pixels width;    // advance width of the whole line
    Pixels ascent;   // above the baseline, positive
    Pixels descent;  // below the baseline, positive
    std::vector<ShapedRun> runs;
    std::size_t len = 0;  // byte length of the laid-out text
    friend bool operator==(const LineLayout&, const LineLayout&) = default;
};

}  // namespace lumo
