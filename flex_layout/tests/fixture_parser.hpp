#pragma once
// Reads the layout fixtures: an HTML fragment of nested <div>s with inline styles (the subset
// described in fixtures/README.md) into boxes with engine styles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flex_layout/style.hpp"
#include "flex_layout/tree.hpp"

namespace flex_layout::fixtures {

// A leaf whose content is `count` inline blocks of `width` by `height` that wrap like words, or
// (when `words` lists them) blocks of those widths, `height` tall.
struct MeasuredContent {
    int count = 0;
    float width = 0;
    float height = 0;
    std::vector<float> words;
};

struct Box {
    Style style;
    std::optional<MeasuredContent> content;
    std::vector<int> children;  // indices into the box list
    int parent = -1;
};

// Boxes in document order (the root first). On a syntax error or an unknown property, returns
// nothing and sets `error`.
std::optional<std::vector<Box>> parse_fixture(std::string_view html, std::string& error);

// Applies one `style` attribute's declarations to a style.
bool apply_inline_style(std::string_view declarations, Style& style, std::string& error);

// A fixture laid out by the engine (rounding off) in an available space of the viewport's size,
// every box given the scrollbar width the browser had (0 where it hid them): every box's border
// box from the root's origin, and whether it is or is inside `display: none`.
struct LaidOut {
    std::vector<Layout> absolute;
    std::vector<bool> hidden;
};
std::optional<LaidOut> lay_out(const std::vector<Box>& boxes, Size<float> viewport, float scrollbar_width = 0);

// The content size of a measured leaf, as the browser lays out its inline blocks.
Size<float> measure_content(const MeasuredContent& c, Size<std::optional<float>> known, Size<AvailableSpace> available);

}  // namespace flex_layout::fixtures
