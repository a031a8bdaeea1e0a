/*
 * Turns a laid-out line and its wrap boundaries into paint positions. LineGeometry fixes the
 * baseline, the decoration offsets and, for each visual line, the aligned start x. GlyphCursor
 * walks glyphs in order and moves its pen by layout x deltas; advance reports a pending boundary,
 * and wrap() moves the pen to the next visual line, reading everything from the geometry it
 * references. DecorationCursor maps byte indexes onto consecutive decoration runs and rewinds when
 * asked for an earlier index.
 */
#include "lumo/text/line_painting.hpp"

#include <algorithm>

#include "lumo/support/fatal.hpp"

namespace lumo::detail {

namespace {

// Where an underline sits below the baseline, as a share of the descent.
constexpr float UNDERLINE_DESCENT_SHARE = 0.618f;

}  // namespace

LineGeometry::LineGeometry(Point<Pixels> origin, const LineLayout& layout, Pixels line_height, TextAlign align,
                           std::optional<Pixels> align_width, std::span<const WrapBoundary> wrap_boundaries)
    : origin_(origin), layout_(layout), line_height_(line_height), align_(align),
      align_width_(align_width.value_or(layout.width)), wrap_boundaries_(wrap_boundaries) {
    // Boundaries are checked once here, so glyph_x can later index runs and glyphs without further
    // checks.
    for (const WrapBoundary& boundary : wrap_boundaries)
        ensure(boundary.run_ix < layout.runs.size() && boundary.glyph_ix < layout.runs[boundary.run_ix].glyphs.size(),
               "wrap boundaries must index glyphs of their layout");
    // Spare height is split evenly above and below the font box: line height 20, ascent 12 and
    // descent 4 give top space 2 and a baseline 14 below the top.
    Pixels top_space = (line_height - layout.ascent - layout.descent) / 2.0f;
    baseline_offset_ = layout.ascent + top_space;
}

Bounds<Pixels> LineGeometry::line_bounds() const noexcept {
    // Each boundary adds a visual line, so two boundaries give three line heights; the width stays
    // the unwrapped layout width.
    float lines = static_cast<float>(wrap_boundaries_.size() + 1);
    return {origin_, {layout_.width, line_height_ * lines}};
}

Pixels LineGeometry::underline_y(Pixels top) const noexcept {
    return top + baseline_offset_ + layout_.descent * UNDERLINE_DESCENT_SHARE;
}

Pixels LineGeometry::strikethrough_y(Pixels top) const noexcept {
    // Halfway between the baseline and half the ascent: with ascent 12 and baseline offset 14 the
    // line sits at top + 10.
    return top + (layout_.ascent * 0.5f + baseline_offset_) * 0.5f;
}

Pixels LineGeometry::glyph_x(const WrapBoundary& boundary) const noexcept {
    return layout_.runs[boundary.run_ix].glyphs[boundary.glyph_ix].position.x;
}

Pixels LineGeometry::line_start_in_layout(std::size_t line) const noexcept {
    return line == 0 ? Pixels(0.0f) : glyph_x(wrap_boundaries_[line - 1]);
}

Pixels LineGeometry::aligned_start_x(std::size_t line) const noexcept {
    // A line's width runs to the next boundary's glyph, or to the layout width for the last line.
    // With origin x 10, align width 100 and a 40-wide line, centring gives 40 and right alignment
    // gives 70.
    Pixels end = line < wrap_boundaries_.size() ? glyph_x(wrap_boundaries_[line]) : layout_.width;
    Pixels width = end - line_start_in_layout(line);
    switch (align_) {
        case TextAlign::Left:
            break;
        case TextAlign::Center:
            return (origin_.x * 2.0f + align_width_ - width) / 2.0f;
        case TextAlign::Right:
            return origin_.x + align_width_ - width;
    }
    return origin_.x;
}

Pixels LineGeometry::last_line_end_x(Pixels first_glyph_x) const noexcept {
    Pixels end = first_glyph_x + layout_.width;
    if (wrap_boundaries_.empty())
        return end;
    std::size_t last = wrap_boundaries_.size();
    // Shifts the unwrapped end back by the last line's layout start: a first glyph at 10, width
    // 300 and a last line starting at layout x 200 give 110.
    end = end - line_start_in_layout(last);
    // Centred and right-aligned visual lines each start at their own x; the first glyph's x
    // places the first line only.
    if (align_ != TextAlign::Left)
        end = end + (aligned_start_x(last) - aligned_start_x(0));
    return end;
}

GlyphCursor::GlyphCursor(const LineGeometry& geometry) noexcept
    : geometry_(geometry), origin_{geometry.aligned_start_x(0), geometry.origin().y},
      first_glyph_x_(geometry.origin().x) {}

bool GlyphCursor::advance(std::size_t run_ix, std::size_t glyph_ix, Pixels glyph_x) noexcept {
    // The pen moves by the gap between consecutive layout x values, so after wrap() resets it,
    // later glyphs keep their spacing from the new start.
    origin_.x += glyph_x - previous_glyph_x_;
    if (run_ix == 0 && glyph_ix == 0)
        first_glyph_x_ = origin_.x;
    previous_glyph_x_ = glyph_x;
    std::span<const WrapBoundary> boundaries = geometry_.wrap_boundaries();
    // True only when this glyph is the next pending boundary; boundaries are matched one at a
    // time, in order.
    return next_wrap_ < boundaries.size() && boundaries[next_wrap_] == WrapBoundary{run_ix, glyph_ix};
}

Point<Pixels> GlyphCursor::next_line_start(Point<Pixels> decoration_start) const noexcept {
    // Not the line's origin: a centred or right-aligned line starts further right.
    return {geometry_.aligned_start_x(next_wrap_ + 1), decoration_start.y + geometry_.line_height()};
}

void GlyphCursor::wrap() noexcept {
    ++next_wrap_;
    origin_ = {geometry_.aligned_start_x(next_wrap_), origin_.y + geometry_.line_height()};
}

const DecorationRun* DecorationCursor::advance_to(std::size_t index, std::size_t line_len) noexcept {
    // Runs are only walked forward, so an index before the current run restarts the scan from the
    // first run.
    if (index < run_start_) {
        next_ = 0;
        run_end_ = 0;
    }
    // Runs of lengths 3 and 4 with index 5 skip the first (end 3) and return the second, spanning
    // bytes 3 to 7.
    while (next_ < runs_.size()) {
        const DecorationRun& run = runs_[next_++];
        run_start_ = run_end_;
        run_end_ += run.len;
        if (run_end_ > index)
            return &run;
    }
    run_start_ = run_end_;
    // Past the last run, the span up to the line length has no decoration; max keeps run_end_ from
    // going below run_start_.
    run_end_ = std::max(line_len, run_start_);
    return nullptr;
}

}  // namespace lumo::detail
