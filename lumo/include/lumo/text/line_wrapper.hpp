#pragma once
// Breaking shaped lines into visual lines, and the per-font character measurer that the text
// system pools.
//
// Wrapping works on the glyphs of a whole shaped line and records only where visual lines
// start (WrapBoundary), so the shaped line is shared between every wrap width.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "lumo/foundation/geometry.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/font.hpp"
#include "lumo/text/line_layout.hpp"

namespace lumo {

class TextSystem;

// Glyph `glyph_ix` of run `run_ix` starts a new visual line.
struct WrapBoundary {
    std::size_t run_ix = 0;
    std::size_t glyph_ix = 0;
    friend constexpr bool operator==(const WrapBoundary&, const WrapBoundary&) noexcept = default;
    friend constexpr auto operator<=>(const WrapBoundary&, const WrapBoundary&) noexcept = default;
};

// A hard line and where it wraps: n boundaries make n + 1 visual lines.
struct WrappedLineLayout {
    std::shared_ptr<const LineLayout> unwrapped_layout;
    SmallVec<WrapBoundary, 1> wrap_boundaries;  // increasing
    std::optional<Pixels> wrap_width;
};

// The boundaries of `layout` (shaped from `text`) at `wrap_width`. With `max_lines`, at most
// max_lines - 1 boundaries are made (none for 0) and the rest stays on the last visual line.
SmallVec<WrapBoundary, 1> wrap_boundaries(std::string_view text, const LineLayout& layout, Pixels wrap_width,
                                          std::optional<std::size_t> max_lines);

// Measures characters of one font at one size, one borrower at a time; its width caches
// persist in the text system's pool between borrowings.
class LineWrapper {
public:
    static constexpr std::size_t ASCII_CHAR_COUNT = 128;

    LineWrapper(FontId wrapped_font, Pixels wrapped_size, std::shared_ptr<TextSystem> system)
        : text_system(std::move(system)), font_id(wrapped_font), font_size(wrapped_size) {}

    // Whether the character belongs to a word: breaks fall before the first word character
    // after a space, or before any other character that is not a space.
    static bool is_word_char(char32_t character) noexcept;

    std::array<std::optional<Pixels>, ASCII_CHAR_COUNT> cached_ascii_char_widths{};
    // Null while the wrapper sits idle in the pool (see TextSystem::line_wrapper).
    std::shared_ptr<TextSystem> text_system;
    std::unordered_map<char32_t, Pixels> cached_other_char_widths;
    FontId font_id;
    Pixels font_size;
};

}  // namespace lumo
