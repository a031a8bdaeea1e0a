#pragma once
// What a TextStyle stands for in the text layer: its font request and its run. They are free
// functions because TextStyle sits below the layer that defines Font and TextRun.

#include <cstddef>

#include "lumo/foundation/text_style.hpp"
#include "lumo/text/font.hpp"
#include "lumo/text/text_system.hpp"

namespace lumo {

// The family, features, fallbacks, weight and style as one font request.
inline Font font_of(const TextStyle& style) {
    return Font{style.font_family, style.font_features, style.font_fallbacks, style.font_weight, style.font_style};
}

// One run of `len` bytes in the style's font, colour, background colour, underline and
// strikethrough.
inline TextRun to_run(const TextStyle& style, std::size_t len) {
    return TextRun{len, font_of(style), style.color, style.background_color, style.underline, style.strikethrough};
}

}  // namespace lumo
