#include "lumo/text/truncate.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "lumo/support/fatal.hpp"
#include "lumo/support/float.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo {

namespace {

// The share of the room (after the ellipsis) that a middle cut leaves to the head.
constexpr float MIDDLE_HEAD_SHARE = 0.6666667f;
// An indent carried onto wrapped lines never counts more than this many bytes.
constexpr std::size_t MAX_INDENT = 256;

bool fits(Pixels width, Pixels room) noexcept { return total_cmp(width, room) <= 0; }
bool exceeds(Pixels width, Pixels room) noexcept { return total_cmp(width, room) > 0; }

std::size_t saturating_sub(std::size_t a, std::size_t b) noexcept { return a > b ? a - b : 0; }

bool is_ascii_punctuation(char32_t c) noexcept {
    return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') || (c >= U'{' && c <= U'~');
}

Pixels text_width(LineWrapper& wrapper, std::string_view text) {
    Pixels width{};
    for (std::size_t i = 0; i < text.size();) {
        utf8::Decoded d = utf8::decode(text, i);
        width += width_for_char(wrapper, d.code_point);
        i += d.length;
    }
    return width;
}

// The text before `end`, without the white space and ASCII punctuation it ends with, so the
// ellipsis does not follow a dangling comma or space.
std::string_view kept_before(std::string_view text, std::size_t end) {
    std::string_view kept = text.substr(0, end);
    while (!kept.empty()) {
        std::size_t before = utf8::previous_boundary(kept, kept.size());
        char32_t c = utf8::decode(kept, before).code_point;
        if (!utf8::is_whitespace(c) && !is_ascii_punctuation(c))
            break;
        kept = kept.substr(0, before);
    }
    return kept;
}

SharedText joined(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string text;
    text.reserve(a.size() + b.size() + c.size());
    text.append(a).append(b).append(c);
    return SharedText(text);
}

// Runs for `kept` bytes followed by the ellipsis: the run in which the cut falls (the next
// one when the cut falls on a boundary) also covers the ellipsis; later runs are dropped.
std::vector<TextRun> runs_cut_at_end(std::span<const TextRun> runs, std::size_t kept, std::size_t ellipsis_len) {
    std::vector<TextRun> out;
    std::size_t remaining = kept;
    for (const TextRun& run : runs) {
        if (run.len > remaining) {
            out.push_back(run);
            out.back().len = remaining + ellipsis_len;
            break;
        }
        out.push_back(run);
        remaining -= run.len;
    }
    return out;
}

// The mirror image: the ellipsis followed by the last `kept` bytes.
std::vector<TextRun> runs_cut_at_start(std::span<const TextRun> runs, std::size_t kept, std::size_t ellipsis_len) {
    std::vector<TextRun> out;
    std::size_t remaining = kept;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->len > remaining) {
            out.push_back(*run);
            out.back().len = remaining + ellipsis_len;
            break;
        }
        out.push_back(*run);
        remaining -= run->len;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The ellipsis alone, styled as the first run.
TruncatedLine ellipsis_alone(std::string_view ellipsis, std::span<const TextRun> runs) {
    std::vector<TextRun> out;
    if (!runs.empty()) {
        out.push_back(runs.front());
        out.back().len = ellipsis.size();
    }
    return {SharedText(ellipsis), TruncatedRuns(std::move(out))};
}

TruncatedLine cut_end(const SharedText& line, std::size_t cut, std::string_view ellipsis,
                      std::span<const TextRun> runs) {
    std::string_view kept = kept_before(line.view(), cut);
    return {joined(kept, ellipsis), TruncatedRuns(runs_cut_at_end(runs, kept.size(), ellipsis.size()))};
}

TruncatedLine truncate_middle(LineWrapper& wrapper, const SharedText& line, Pixels truncate_width,
                              std::string_view ellipsis, std::span<const TextRun> runs) {
    std::string_view text = line.view();
    // 1. A line that fits is left alone.
    Pixels line_width = text_width(wrapper, text);
    Pixels ellipsis_width = text_width(wrapper, ellipsis);
    if (!exceeds(line_width, truncate_width))
        return {line, TruncatedRuns(runs)};

    // 2. No room beside the ellipsis.
    Pixels room = truncate_width - ellipsis_width;
    if (!exceeds(room, Pixels(0.0f)) || text.empty())
        return ellipsis_alone(ellipsis, runs);

    // 3. Two thirds of the room for the head, the rest for the tail, each the longest part
    //    that fits its budget.
    Pixels head_budget = room * MIDDLE_HEAD_SHARE;
    Pixels tail_budget = room - head_budget;
    std::size_t head_end = 0;
    Pixels head_width{};
    while (head_end < text.size()) {
        utf8::Decoded d = utf8::decode(text, head_end);
        Pixels width = head_width + width_for_char(wrapper, d.code_point);
        if (exceeds(width, head_budget))
            break;
        head_width = width;
        head_end += d.length;
    }
    std::size_t tail_start = text.size();
    Pixels tail_width{};
    while (tail_start > 0) {
        std::size_t before = utf8::previous_boundary(text, tail_start);
        Pixels width = tail_width + width_for_char(wrapper, utf8::decode(text, before).code_point);
        if (exceeds(width, tail_budget))
            break;
        tail_width = width;
        tail_start = before;
    }
    if (head_end >= tail_start)
        return ellipsis_alone(ellipsis, runs);

    // 4. The head's runs, the one in which the head ends also covering the ellipsis (the next
    //    one when the head ends on a run boundary), then the runs reaching into the tail, the
    //    first cut down to its part in the tail.
    std::vector<TextRun> out;
    std::size_t start = 0;
    for (const TextRun& run : runs) {
        out.push_back(run);
        if (start + run.len > head_end) {
            out.back().len = head_end - start + ellipsis.size();
            break;
        }
        start += run.len;
    }
    start = 0;
    for (const TextRun& run : runs) {
        std::size_t end = start + run.len;
        if (end > tail_start) {
            out.push_back(run);
            out.back().len = end - std::max(start, tail_start);
        }
        start = end;
    }
    return {joined(text.substr(0, head_end), ellipsis, text.substr(tail_start)), TruncatedRuns(std::move(out))};
}

// The walk of a wrapped line's characters: where its lines break, and where the last line it
// may use is cut.
class WrapWalk {
public:
    WrapWalk(LineWrapper& wrapper, Pixels truncate_width, std::size_t last_line, Pixels ellipsis_width) noexcept
        : wrapper_(wrapper), truncate_width_(truncate_width), last_line_(last_line), ellipsis_width_(ellipsis_width) {}

    bool on_last_line() const noexcept { return lines_done_ >= last_line_; }
    // Where the text is cut, before the ellipsis.
    std::size_t truncate_ix() const noexcept { return truncate_ix_; }

    // A new line starts at `next`, after a line feed.
    void hard_break(std::size_t next) noexcept {
        last_wrap_ = next;
        ++lines_done_;
        candidate_ = 0;
        width_ = Pixels(0.0f);
        seen_non_space_ = false;
        indent_found_ = false;
        indent_ = 0;
        previous_ = U'\0';
        truncate_ix_ = last_wrap_;
    }

    // Takes character `c` at byte `j` (the next starts at `next`); false once the last line
    // no longer fits.
    bool take(std::size_t j, std::size_t next, char32_t c) {
        note_break_opportunity(j, c);
        Pixels char_width = width_for_char(wrapper_, c);
        width_ += char_width;
        if (!on_last_line()) {
            if (exceeds(width_, truncate_width_) && j > last_wrap_)
                wrap(j, char_width);
        } else {
            if (fits(ellipsis_width_ + width_, truncate_width_))
                truncate_ix_ = next;
            if (exceeds(width_, truncate_width_))
                return false;
        }
        previous_ = c;
        return true;
    }

private:
    // A word's first character after a space, or any character but a space, after the line's
    // first non-space, is where the line may break.
    void note_break_opportunity(std::size_t j, char32_t c) noexcept {
        bool becomes_candidate =
            LineWrapper::is_word_char(c) ? previous_ == U' ' && seen_non_space_ : c != U' ' && seen_non_space_;
        if (becomes_candidate) {
            candidate_ = j;
            candidate_width_ = width_;
        }
        if (c != U' ' && !seen_non_space_) {
            seen_non_space_ = true;
            first_non_space_ = j;
        }
    }

    // The line overflows at character `j`: it breaks at the last opportunity, else before `j`,
    // and the next line carries the first one's indent.
    void wrap(std::size_t j, Pixels char_width) {
        if (!indent_found_ && seen_non_space_) {
            indent_found_ = true;
            indent_ = std::min(saturating_sub(first_non_space_, last_wrap_), MAX_INDENT);
        }
        if (candidate_ != 0 && candidate_ > last_wrap_) {
            last_wrap_ = candidate_;
            width_ -= candidate_width_;
            candidate_ = 0;
        } else {
            last_wrap_ = j;
            width_ = char_width;
        }
        truncate_ix_ = last_wrap_;
        ++lines_done_;
        if (indent_found_)
            width_ += width_for_char(wrapper_, U' ') * static_cast<float>(indent_);
    }

    LineWrapper& wrapper_;
    const Pixels truncate_width_;
    const std::size_t last_line_;
    const Pixels ellipsis_width_;
    std::size_t lines_done_ = 0;
    std::size_t last_wrap_ = 0;
    std::size_t candidate_ = 0;  // 0: none (a line never breaks before its first character)
    Pixels candidate_width_{};
    Pixels width_{};
    bool seen_non_space_ = false;
    std::size_t first_non_space_ = 0;
    // Found at the first wrap after a non-space; a flag, since an optional here makes GCC 12
    // warn falsely at -O2.
    bool indent_found_ = false;
    std::size_t indent_ = 0;
    char32_t previous_ = U'\0';
    std::size_t truncate_ix_ = 0;
};

}  // namespace

Pixels width_for_char(LineWrapper& wrapper, char32_t character) {
    ensure(wrapper.text_system != nullptr, "a line wrapper measures only while it is borrowed");
    if (character < LineWrapper::ASCII_CHAR_COUNT) {
        std::optional<Pixels>& slot = wrapper.cached_ascii_char_widths[character];
        if (!slot)
            slot = wrapper.text_system->layout_width(wrapper.font_id, character, wrapper.font_size);
        return *slot;
    }
    auto found = wrapper.cached_other_char_widths.find(character);
    if (found != wrapper.cached_other_char_widths.end())
        return found->second;
    Pixels width = wrapper.text_system->layout_width(wrapper.font_id, character, wrapper.font_size);
    wrapper.cached_other_char_widths.emplace(character, width);
    return width;
}

std::optional<std::size_t> should_truncate_line(LineWrapper& wrapper, std::string_view line, std::string_view ellipsis,
                                                TruncateFrom mode, Pixels truncate_width) {
    if (mode != TruncateFrom::Start && mode != TruncateFrom::End)
        return std::nullopt;
    Pixels ellipsis_width = text_width(wrapper, ellipsis);
    Pixels width{};
    std::size_t truncate_ix = 0;
    // Returns true when the line no longer fits after `c` at byte `j`.
    auto step = [&](std::size_t j, char32_t c) {
        if (total_cmp(width + ellipsis_width, truncate_width) < 0)
            truncate_ix = j;
        width += width_for_char(wrapper, c);
        return exceeds(width.floor(), truncate_width);
    };
    if (mode == TruncateFrom::End) {
        for (std::size_t j = 0; j < line.size();) {
            utf8::Decoded d = utf8::decode(line, j);
            if (step(j, d.code_point))
                return truncate_ix;
            j += d.length;
        }
    } else {
        for (std::size_t end = line.size(); end > 0;) {
            std::size_t j = utf8::previous_boundary(line, end);
            if (step(j, utf8::decode(line, j).code_point))
                return truncate_ix;
            end = j;
        }
    }
    return std::nullopt;
}

TruncatedLine truncate_line(LineWrapper& wrapper, const SharedText& line, Pixels truncate_width,
                            std::string_view ellipsis, std::span<const TextRun> runs, TruncateFrom mode) {
    std::string_view text = line.view();
    switch (mode) {
        case TruncateFrom::End: {
            auto cut = should_truncate_line(wrapper, text, ellipsis, mode, truncate_width);
            if (!cut)
                return {line, TruncatedRuns(runs)};
            return cut_end(line, *cut, ellipsis, runs);
        }
        case TruncateFrom::Start: {
            auto cut = should_truncate_line(wrapper, text, ellipsis, mode, truncate_width);
            if (!cut)
                return {line, TruncatedRuns(runs)};
            // The character at the cut index goes too.
            std::string_view kept = text.substr(utf8::next_boundary(text, *cut));
            return {joined(ellipsis, kept), TruncatedRuns(runs_cut_at_start(runs, kept.size(), ellipsis.size()))};
        }
        case TruncateFrom::Middle:
            return truncate_middle(wrapper, line, truncate_width, ellipsis, runs);
    }
    return {line, TruncatedRuns(runs)};
}

TruncatedLine truncate_wrapped_line(LineWrapper& wrapper, const SharedText& line, std::size_t max_lines,
                                    std::string_view ellipsis, std::span<const TextRun> runs, TruncateFrom mode,
                                    Pixels truncate_width) {
    if (max_lines <= 1 || mode != TruncateFrom::End)
        return truncate_line(wrapper, line, truncate_width, ellipsis, runs, mode);
    std::string_view text = line.view();
    if (text.empty())
        return {line, TruncatedRuns(runs)};

    // The text is wrapped by characters, as glyph wrapping would place the breaks, and cut on
    // the last line it may use.
    WrapWalk walk(wrapper, truncate_width, max_lines - 1, text_width(wrapper, ellipsis));
    for (std::size_t j = 0; j < text.size();) {
        utf8::Decoded d = utf8::decode(text, j);
        std::size_t next = j + d.length;
        if (d.code_point == U'\n') {
            if (walk.on_last_line() && !utf8::trim(text.substr(next)).empty())
                return cut_end(line, walk.truncate_ix(), ellipsis, runs);
            walk.hard_break(next);
        } else if (!walk.take(j, next, d.code_point)) {
            return cut_end(line, walk.truncate_ix(), ellipsis, runs);
        }
        j = next;
    }
    return {line, TruncatedRuns(runs)};
}

}  // namespace lumo
