#include "lumo/text/line_wrapper.hpp"

#include "lumo/support/float.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo {

bool LineWrapper::is_word_char(char32_t c) noexcept {
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
        return true;
    // Latin-1 letters (with U+00D7 and U+00F7), Latin Extended-A and -B, combining marks,
    // Cyrillic, Bengali, Latin Extended Additional.
    if ((c >= 0x00C0 && c <= 0x024F) || (c >= 0x0300 && c <= 0x036F) || (c >= 0x0400 && c <= 0x04FF) ||
        (c >= 0x0980 && c <= 0x09FF) || (c >= 0x1E00 && c <= 0x1EFF))
        return true;
    switch (c) {
        // Punctuation that belongs to the word before it.
        case U'!':
        case U'"':
        case U'#':
        case U'$':
        case U'%':
        case U'\'':
        case U')':
        case U',':
        case U'-':
        case U'.':
        case U':':
        case U';':
        case U'=':
        case U'@':
        case U']':
        case U'^':
        case U'_':
        case U'}':
        case U'~':
        // No-break spaces and joiners, closing quotes, ellipses.
        case 0x00A0:
        case 0x00BB:
        case 0x2011:
        case 0x2018:
        case 0x2019:
        case 0x201D:
        case 0x2026:
        case 0x202F:
        case 0x22EF:
            return true;
        default:
            return false;
    }
}

namespace {

// The glyphs of a layout in order, across runs, with the x of the glyph that follows each.
class GlyphWalk {
public:
    explicit GlyphWalk(const LineLayout& layout) : layout_(layout) { skip_empty_runs(); }

    bool done() const noexcept { return run_ix_ >= layout_.runs.size(); }
    WrapBoundary position() const noexcept { return {run_ix_, glyph_ix_}; }
    const ShapedGlyph& glyph() const noexcept { return layout_.runs[run_ix_].glyphs[glyph_ix_]; }

    // The next glyph's x, across empty runs, or the line's width after the last glyph.
    Pixels right_edge() const noexcept {
        std::size_t run = run_ix_;
        std::size_t glyph = glyph_ix_ + 1;
        while (run < layout_.runs.size()) {
            if (glyph < layout_.runs[run].glyphs.size())
                return layout_.runs[run].glyphs[glyph].position.x;
            ++run;
            glyph = 0;
        }
        return layout_.width;
    }

    void advance() noexcept {
        ++glyph_ix_;
        skip_empty_runs();
    }

private:
    void skip_empty_runs() noexcept {
        while (run_ix_ < layout_.runs.size() && glyph_ix_ >= layout_.runs[run_ix_].glyphs.size()) {
            ++run_ix_;
            glyph_ix_ = 0;
        }
    }

    const LineLayout& layout_;
    std::size_t run_ix_ = 0;
    std::size_t glyph_ix_ = 0;
};

bool is_no_break(char32_t c) noexcept { return c == 0x00A0 || c == 0x202F || c == 0x2060; }

}  // namespace

SmallVec<WrapBoundary, 1> wrap_boundaries(std::string_view text, const LineLayout& layout, Pixels wrap_width,
                                          std::optional<std::size_t> max_lines) {
    struct Candidate {
        WrapBoundary boundary;
        Pixels x;
    };
    SmallVec<WrapBoundary, 1> boundaries;
    std::optional<Candidate> candidate;
    Candidate last{{0, 0}, Pixels(0.0f)};
    char32_t previous = U'\0';
    bool seen_non_space = false;
    // With a limit of M lines, M - 1 boundaries at most (none for M = 0).
    std::optional<std::size_t> boundary_limit;
    if (max_lines)
        boundary_limit = *max_lines == 0 ? 0 : *max_lines - 1;

    for (GlyphWalk walk(layout); !walk.done(); walk.advance()) {
        const ShapedGlyph& glyph = walk.glyph();
        // Glyph indexes are character boundaries inside the text; one past it reads as U+0000.
        char32_t c = glyph.index < text.size() ? utf8::decode(text, glyph.index).code_point : U'\0';
        if (c == U'\n')
            continue;

        bool becomes_candidate = LineWrapper::is_word_char(c) ? previous == U' ' && seen_non_space
                                                              : c != U' ' && seen_non_space && !is_no_break(previous);
        if (becomes_candidate)
            candidate = Candidate{walk.position(), glyph.position.x};
        if (c != U' ')
            seen_non_space = true;

        if (total_cmp(walk.right_edge() - last.x, wrap_width) > 0 && walk.position() > last.boundary) {
            if (boundary_limit && boundaries.size() >= *boundary_limit)
                break;
            last = candidate ? *candidate : Candidate{walk.position(), glyph.position.x};
            boundaries.push_back(last.boundary);
            candidate.reset();
        }
        previous = c;
    }
    return boundaries;
}

}  // namespace lumo
