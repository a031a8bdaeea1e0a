#pragma once
// Shortening a text that does not fit by replacing a part of it with an ellipsis (whatever
// text the caller passes). Truncation works on characters before shaping: widths are sums of
// single-character advances measured by a borrowed LineWrapper, which remembers every width
// it was asked for, so no kerning and no shaping take part.
//
// Widths compare in the IEEE total order. Cut positions are always character boundaries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/text_system.hpp"

namespace lumo {

// Which part of the text is cut.
enum class TruncateFrom : std::uint8_t {
    Start = 0,   // the beginning; the ellipsis comes first
    End = 1,     // the end; the ellipsis comes last
    Middle = 2,  // a part in the middle
};

// The mode a text style's overflow setting asks for.
constexpr TruncateFrom truncate_from(TextOverflow::Kind kind) noexcept {
    switch (kind) {
        case TextOverflow::Kind::TruncateStart:
            return TruncateFrom::Start;
        case TextOverflow::Kind::TruncateMiddle:
            return TruncateFrom::Middle;
        case TextOverflow::Kind::Truncate:
            break;
    }
    return TruncateFrom::End;
}

// The runs of a truncated text: the caller's own runs when the text came back unchanged
// (no copy is made), else a new list matching the new text.
class TruncatedRuns {
public:
    explicit TruncatedRuns(std::span<const TextRun> borrowed) noexcept : runs_(borrowed) {}
    explicit TruncatedRuns(std::vector<TextRun> owned) noexcept : runs_(std::move(owned)) {}

    bool is_borrowed() const noexcept { return std::holds_alternative<std::span<const TextRun>>(runs_); }
    std::span<const TextRun> get() const noexcept {
        if (auto* owned = std::get_if<std::vector<TextRun>>(&runs_))
            return *owned;
        return std::get<std::span<const TextRun>>(runs_);
    }
    // An owned list, copying the caller's runs when they were borrowed.
    std::vector<TextRun> into_owned() && {
        if (auto* owned = std::get_if<std::vector<TextRun>>(&runs_))
            return std::move(*owned);
        auto borrowed = std::get<std::span<const TextRun>>(runs_);
        return {borrowed.begin(), borrowed.end()};
    }

private:
    std::variant<std::span<const TextRun>, std::vector<TextRun>> runs_;
};

struct TruncatedLine {
    SharedText text;  // the caller's text itself when nothing was cut
    TruncatedRuns runs;
};

// The advance of one character in the wrapper's font and size, asked of the text system the
// first time only: ASCII widths in the wrapper's 128 slots, others in its map.
Pixels width_for_char(LineWrapper& wrapper, char32_t character);

// Where `line` must be cut so that the kept part and the ellipsis fit in `truncate_width`:
// the byte index of the first cut character for End, of the last cut character for Start.
// None when the line fits. Middle is not decided here and always answers none.
std::optional<std::size_t> should_truncate_line(LineWrapper& wrapper, std::string_view line, std::string_view ellipsis,
                                                TruncateFrom mode, Pixels truncate_width);

// The line cut to fit `truncate_width` with the ellipsis in place of the cut part, and runs
// matching the new text (the ellipsis styled as the run it replaces the start of).
TruncatedLine truncate_line(LineWrapper& wrapper, const SharedText& line, Pixels truncate_width,
                            std::string_view ellipsis, std::span<const TextRun> runs, TruncateFrom mode);

// As truncate_line, for a text that may wrap onto `max_lines` lines of `truncate_width`: in
// End mode with two lines or more the text is wrapped by characters and cut on its last line.
TruncatedLine truncate_wrapped_line(LineWrapper& wrapper, const SharedText& line, std::size_t max_lines,
                                    std::string_view ellipsis, std::span<const TextRun> runs, TruncateFrom mode,
                                    Pixels truncate_width);

}  // namespace lumo
