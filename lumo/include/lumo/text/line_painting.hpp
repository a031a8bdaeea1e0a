#pragma once
// Painting one shaped hard line: `paint_line_background` puts the background colours of its
// decoration runs down as quads, then `paint_line` paints the glyphs in their colours and the
// underlines and strikethroughs. Both walk the glyphs of the line's layout with its wrap
// boundaries, place every visual line at its alignment, and merge a decoration across glyphs
// and runs for as long as it looks the same, so a uniformly underlined line costs one
// underline per visual line. Each pass runs inside a scene layer over the line's bounds.
//
// The passes are written over the window's painting services (LinePainter) and the App's text
// system, so they can be exercised with any painter.

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/error.hpp"
#include "lumo/text/font.hpp"
#include "lumo/text/line_layout.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"

namespace lumo {

namespace detail {
// Stands for the pass when checking a painter's `paint_layer`.
struct LayerProbe {
    Result<void> operator()() const { return {}; }
};
}  // namespace detail

// The window's painting services that line painting uses:
// - content_mask(): the mask in force;
// - paint_layer(bounds, f): runs f inside a scene layer over the bounds (clipped to the mask);
// - paint_glyph / paint_emoji(origin on the baseline, font, glyph, size[, colour]);
// - paint_underline / paint_strikethrough(origin, width, style);
// - paint_quad(quad).
template <class W>
concept LinePainter = requires(W& window, Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels length,
                               Hsla color, const UnderlineStyle& underline, const StrikethroughStyle& strikethrough,
                               const PaintQuad& quad, const Bounds<Pixels>& bounds) {
    { window.content_mask() } -> std::convertible_to<ContentMask<Pixels>>;
    { window.paint_layer(bounds, detail::LayerProbe()) } -> std::convertible_to<Result<void>>;
    { window.paint_glyph(origin, font_id, glyph_id, length, color) } -> std::convertible_to<Result<void>>;
    { window.paint_emoji(origin, font_id, glyph_id, length) } -> std::convertible_to<Result<void>>;
    window.paint_underline(origin, length, underline);
    window.paint_strikethrough(origin, length, strikethrough);
    window.paint_quad(quad);
};

// What line painting needs of the App: its text system (for each font's glyph bounding box).
template <class A>
concept TextSystemOwner = requires(A& app) {
    { app.text_system() } -> std::convertible_to<std::shared_ptr<TextSystem>>;
};

namespace detail {

// The positions shared by both passes.
class LineGeometry {
public:
    LineGeometry(Point<Pixels> origin, const LineLayout& layout, Pixels line_height, TextAlign align,
                 std::optional<Pixels> align_width, std::span<const WrapBoundary> wrap_boundaries);

    // The origin, the layout's width and one line height per visual line.
    Bounds<Pixels> line_bounds() const noexcept;
    // From the top of a visual line down to its baseline.
    Pixels baseline_offset() const noexcept { return baseline_offset_; }
    // Where underlines and strikethroughs of a visual line whose top is at `top` lie.
    Pixels underline_y(Pixels top) const noexcept;
    Pixels strikethrough_y(Pixels top) const noexcept;
    // Where visual line `line` starts once aligned (0 is the first; one per wrap boundary after).
    Pixels aligned_start_x(std::size_t line) const noexcept;
    // The layout x of the glyph that starts visual line `line` (0 for the first).
    Pixels line_start_in_layout(std::size_t line) const noexcept;
    // Where the last visual line ends, from the x the first glyph was painted at.
    Pixels last_line_end_x(Pixels first_glyph_x) const noexcept;

    Point<Pixels> origin() const noexcept { return origin_; }
    Pixels line_height() const noexcept { return line_height_; }
    std::span<const WrapBoundary> wrap_boundaries() const noexcept { return wrap_boundaries_; }

private:
    Pixels glyph_x(const WrapBoundary& boundary) const noexcept;

    Point<Pixels> origin_;
    const LineLayout& layout_;
    Pixels line_height_;
    TextAlign align_;
    Pixels align_width_;
    std::span<const WrapBoundary> wrap_boundaries_;
    Pixels baseline_offset_;
};

// The glyph origin as the walk moves through the glyphs and wraps onto new visual lines.
class GlyphCursor {
public:
    explicit GlyphCursor(const LineGeometry& geometry) noexcept;

    // Moves to the glyph at layout x `glyph_x`, at (run, glyph). True when that glyph starts a
    // new visual line; the origin is then still at the end of the previous one.
    bool advance(std::size_t run_ix, std::size_t glyph_ix, Pixels glyph_x) noexcept;
    // Where a decoration carried over the wrap continues: the start of the next visual line.
    Point<Pixels> next_line_start(Point<Pixels> decoration_start) const noexcept;
    // Moves onto the next visual line.
    void wrap() noexcept;

    Point<Pixels> origin() const noexcept { return origin_; }
    Pixels first_glyph_x() const noexcept { return first_glyph_x_; }

private:
    const LineGeometry& geometry_;
    Point<Pixels> origin_;
    Pixels previous_glyph_x_{};
    Pixels first_glyph_x_;
    std::size_t next_wrap_ = 0;  // also the index of the visual line being painted
};

// The decoration runs as the glyphs pass them. Glyphs come in visual order: their bytes rise
// in left-to-right text and fall in right-to-left text, so the cursor moves either way.
class DecorationCursor {
public:
    explicit DecorationCursor(std::span<const DecorationRun> runs) noexcept : runs_(runs) {}

    // Whether the glyph at byte `index` lies outside the current run.
    bool leaves(std::size_t index) const noexcept { return index < run_start_ || index >= run_end_; }
    // The run that covers byte `index`, skipping forward past runs that end before it; none
    // once the runs are exhausted (the rest of the line, up to `line_len`, then counts as
    // covered). A byte before the current run is looked for from the first run again.
    const DecorationRun* advance_to(std::size_t index, std::size_t line_len) noexcept;

private:
    std::span<const DecorationRun> runs_;
    std::size_t next_ = 0;
    std::size_t run_start_ = 0;
    std::size_t run_end_ = 0;
};

// Whether a glyph whose face's box, placed at `at`, is `face_box` may show inside the mask:
// glyphs wholly outside it are never rasterized. An empty box tells nothing of the glyphs'
// extent (a fallback face may report one zero wide), so their glyphs are painted.
inline bool may_show(Point<Pixels> at, Size<Pixels> face_box, const Bounds<Pixels>& mask) noexcept {
    const Bounds<Pixels> box{at, face_box};
    return box.is_empty() || box.intersects(mask);
}

// A decoration painted from `start` to the point where it stops looking the same.
template <class Style>
struct OpenDecoration {
    Point<Pixels> start;
    Style style;  // with a definite colour
};

// Where a decoration painted up to `end_x` starts: one that would have no width is widened to
// the left by half the widest glyph of its run, so it stays visible.
inline Pixels decoration_start_x(Pixels start_x, Pixels end_x, Size<Pixels> max_glyph_size) noexcept {
    if (total_cmp(start_x, end_x) == 0)
        return start_x - max_glyph_size.width / 2.0f;
    return start_x;
}

// Whether the open decoration continues into a run whose own style is `next`: only the same
// explicit colour, thickness and waviness continue it. Out of line: inlined into a painter,
// GCC 12 warns falsely at -O2 that the open decoration may be uninitialised.
[[gnu::noinline]] inline bool continues(const UnderlineStyle& open,
                                        const std::optional<UnderlineStyle>& next) noexcept {
    return next && next->color && *next->color == *open.color && next->thickness == open.thickness &&
           next->wavy == open.wavy;
}
[[gnu::noinline]] inline bool continues(const StrikethroughStyle& open,
                                        const std::optional<StrikethroughStyle>& next) noexcept {
    return next && next->color && *next->color == *open.color && next->thickness == open.thickness;
}

template <class Style>
Style with_definite_color(const Style& style, Hsla text_color) {
    Style resolved = style;
    resolved.color = style.color.value_or(text_color);
    return resolved;
}

template <LinePainter W>
void paint_decoration(W& window, const OpenDecoration<UnderlineStyle>& open, Pixels end_x, Size<Pixels> max_glyph) {
    Pixels start_x = decoration_start_x(open.start.x, end_x, max_glyph);
    window.paint_underline(Point<Pixels>{start_x, open.start.y}, end_x - start_x, open.style);
}
template <LinePainter W>
void paint_decoration(W& window, const OpenDecoration<StrikethroughStyle>& open, Pixels end_x, Size<Pixels> max_glyph) {
    Pixels start_x = decoration_start_x(open.start.x, end_x, max_glyph);
    window.paint_strikethrough(Point<Pixels>{start_x, open.start.y}, end_x - start_x, open.style);
}

// A background from its start to `end_x`, one line high.
template <LinePainter W>
void paint_background(W& window, const OpenDecoration<Hsla>& open, Pixels end_x, Size<Pixels> max_glyph,
                      Pixels line_height) {
    Pixels start_x = decoration_start_x(open.start.x, end_x, max_glyph);
    PaintQuad quad;
    quad.bounds = Bounds<Pixels>{{start_x, open.start.y}, {end_x - start_x, line_height}};
    quad.background = Background::solid_color(open.style);
    window.paint_quad(quad);
}

// At a wrap: paints the open decoration up to the end of the visual line, then carries it onto
// the next one when its run goes on past the wrap glyph, else closes it.
template <LinePainter W, class Style, class Paint>
void wrap_decoration(W& window, std::optional<OpenDecoration<Style>>& open, const GlyphCursor& cursor,
                     bool run_continues, Size<Pixels> max_glyph, Paint&& paint) {
    if (!open)
        return;
    paint(window, *open, cursor.origin().x, max_glyph);
    if (run_continues)
        open->start = cursor.next_line_start(open->start);
    else
        open.reset();
}

// The underline and strikethrough of a line as the glyphs pass: those open, and those a
// change of run has just closed, which are painted up to the next glyph.
template <LinePainter W>
class LineDecorations {
public:
    LineDecorations(W& window, const LineGeometry& geometry) noexcept : window_(window), geometry_(geometry) {}

    // At a wrap: paints what is open to the end of the visual line, and carries it onto the
    // next one when its run goes on past the wrap glyph.
    void wrap(const GlyphCursor& cursor, bool run_continues, Size<Pixels> max_glyph) {
        auto paint = [](W& w, const auto& open, Pixels end_x, Size<Pixels> max) {
            paint_decoration(w, open, end_x, max);
        };
        wrap_decoration(window_, underline_, cursor, run_continues, max_glyph, paint);
        wrap_decoration(window_, strikethrough_, cursor, run_continues, max_glyph, paint);
    }

    // At the first glyph of a decoration run (`style`; none once the runs are exhausted), at
    // `at`: closes what does not continue into it and opens what it starts.
    void enter_run(const DecorationRun* style, Point<Pixels> at) {
        if (!style) {
            if (underline_)
                closed_underline_ = std::exchange(underline_, std::nullopt);
            if (strikethrough_)
                closed_strikethrough_ = std::exchange(strikethrough_, std::nullopt);
            return;
        }
        if (underline_ && !continues(underline_->style, style->underline))
            closed_underline_ = std::exchange(underline_, std::nullopt);
        if (style->underline && !underline_)
            underline_ = OpenDecoration<UnderlineStyle>{{at.x, geometry_.underline_y(at.y)},
                                                        with_definite_color(*style->underline, style->color)};
        if (strikethrough_ && !continues(strikethrough_->style, style->strikethrough))
            closed_strikethrough_ = std::exchange(strikethrough_, std::nullopt);
        if (style->strikethrough && !strikethrough_)
            strikethrough_ = OpenDecoration<StrikethroughStyle>{
                {at.x, geometry_.strikethrough_y(at.y)}, with_definite_color(*style->strikethrough, style->color)};
    }

    // Paints the decorations closed since the last glyph, up to `end_x`.
    void paint_closed(Pixels end_x, Size<Pixels> max_glyph) {
        if (closed_underline_) {
            paint_decoration(window_, *closed_underline_, end_x, max_glyph);
            closed_underline_.reset();
        }
        if (closed_strikethrough_) {
            paint_decoration(window_, *closed_strikethrough_, end_x, max_glyph);
            closed_strikethrough_.reset();
        }
    }

    // Paints what is still open at the end of the line, `end_x`.
    void finish(Pixels end_x, Size<Pixels> max_glyph) {
        if (underline_)
            paint_decoration(window_, *underline_, end_x, max_glyph);
        if (strikethrough_)
            paint_decoration(window_, *strikethrough_, end_x, max_glyph);
    }

private:
    W& window_;
    const LineGeometry& geometry_;
    std::optional<OpenDecoration<UnderlineStyle>> underline_, closed_underline_;
    std::optional<OpenDecoration<StrikethroughStyle>> strikethrough_, closed_strikethrough_;
};

// One glyph, with its top-left corner at `at`: colour glyphs in their own colours.
template <LinePainter W>
Result<void> paint_glyph(W& window, const LineGeometry& geometry, Point<Pixels> at, FontId font_id,
                         const ShapedGlyph& glyph, Pixels font_size, Hsla color) {
    Point<Pixels> baseline_origin{at.x, at.y + geometry.baseline_offset() + glyph.position.y};
    if (glyph.is_emoji)
        return window.paint_emoji(baseline_origin, font_id, glyph.id, font_size);
    return window.paint_glyph(baseline_origin, font_id, glyph.id, font_size, color);
}

}  // namespace detail

// Paints the glyphs of the line (origin: the top-left corner of the hard line) with their
// colours, underlines and strikethroughs. Returns the first glyph that could not be painted;
// the rest of the line is then left unpainted.
template <LinePainter W, TextSystemOwner A>
Result<void> paint_line(Point<Pixels> origin, const LineLayout& layout, Pixels line_height, TextAlign align,
                        std::optional<Pixels> align_width, std::span<const DecorationRun> decoration_runs,
                        std::span<const WrapBoundary> wrap_boundaries, W& window, A& app) {
    const detail::LineGeometry geometry(origin, layout, line_height, align, align_width, wrap_boundaries);
    return window.paint_layer(geometry.line_bounds(), [&]() -> Result<void> {
        std::shared_ptr<TextSystem> text_system = app.text_system();
        const ContentMask<Pixels> mask = window.content_mask();
        detail::GlyphCursor cursor(geometry);
        detail::DecorationCursor runs(decoration_runs);
        detail::LineDecorations<W> decorations(window, geometry);
        Hsla color = black();
        Size<Pixels> max_glyph{};

        for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
            const ShapedRun& run = layout.runs[run_ix];
            max_glyph = text_system->bounding_box(run.font_id, layout.font_size).size;
            for (std::size_t glyph_ix = 0; glyph_ix < run.glyphs.size(); ++glyph_ix) {
                const ShapedGlyph& glyph = run.glyphs[glyph_ix];
                if (cursor.advance(run_ix, glyph_ix, glyph.position.x)) {
                    decorations.wrap(cursor, !runs.leaves(glyph.index), max_glyph);
                    cursor.wrap();
                }
                Point<Pixels> at = cursor.origin();
                if (runs.leaves(glyph.index)) {
                    const DecorationRun* style = runs.advance_to(glyph.index, layout.len);
                    decorations.enter_run(style, at);
                    if (style)
                        color = style->color;
                }
                decorations.paint_closed(at.x, max_glyph);
                if (!detail::may_show(at, max_glyph, mask.bounds))
                    continue;
                if (Result<void> painted =
                        detail::paint_glyph(window, geometry, at, run.font_id, glyph, layout.font_size, color);
                    !painted)
                    return painted;
            }
        }
        decorations.finish(geometry.last_line_end_x(cursor.first_glyph_x()), max_glyph);
        return {};
    });
}

// Paints the background colours of the line's decoration runs as quads, one per stretch of
// equal colour on each visual line.
template <LinePainter W, TextSystemOwner A>
void paint_line_background(Point<Pixels> origin, const LineLayout& layout, Pixels line_height, TextAlign align,
                           std::optional<Pixels> align_width, std::span<const DecorationRun> decoration_runs,
                           std::span<const WrapBoundary> wrap_boundaries, W& window, A& app) {
    using detail::OpenDecoration;
    const detail::LineGeometry geometry(origin, layout, line_height, align, align_width, wrap_boundaries);
    window.paint_layer(geometry.line_bounds(), [&] {
        std::shared_ptr<TextSystem> text_system = app.text_system();
        detail::GlyphCursor cursor(geometry);
        detail::DecorationCursor runs(decoration_runs);
        std::optional<OpenDecoration<Hsla>> background;
        Size<Pixels> max_glyph{};
        auto paint = [&](W& w, const OpenDecoration<Hsla>& open, Pixels end_x, Size<Pixels> max) {
            detail::paint_background(w, open, end_x, max, line_height);
        };

        for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
            const ShapedRun& run = layout.runs[run_ix];
            max_glyph = text_system->bounding_box(run.font_id, layout.font_size).size;
            for (std::size_t glyph_ix = 0; glyph_ix < run.glyphs.size(); ++glyph_ix) {
                const ShapedGlyph& glyph = run.glyphs[glyph_ix];
                if (cursor.advance(run_ix, glyph_ix, glyph.position.x)) {
                    detail::wrap_decoration(window, background, cursor, !runs.leaves(glyph.index), max_glyph, paint);
                    cursor.wrap();
                }
                if (!runs.leaves(glyph.index))
                    continue;
                Point<Pixels> at = cursor.origin();
                std::optional<OpenDecoration<Hsla>> finished;
                if (const DecorationRun* style = runs.advance_to(glyph.index, layout.len)) {
                    if (background && !(style->background_color && *style->background_color == background->style))
                        finished = std::exchange(background, std::nullopt);
                    if (style->background_color && !background)
                        background = OpenDecoration<Hsla>{at, *style->background_color};
                } else if (background) {
                    finished = std::exchange(background, std::nullopt);
                }
                if (finished)
                    paint(window, *finished, at.x, max_glyph);
            }
        }

        if (background)
            paint(window, *background, geometry.last_line_end_x(cursor.first_glyph_x()), max_glyph);
    });
}

// The same passes for a hard line shaped by WindowTextSystem::shape_text.
template <LinePainter W, TextSystemOwner A>
Result<void> paint_line(const WrappedLine& line, Point<Pixels> origin, Pixels line_height, TextAlign align,
                        std::optional<Pixels> align_width, W& window, A& app) {
    const WrappedLineLayout& wrapped = *line.layout;
    return paint_line(origin, *wrapped.unwrapped_layout, line_height, align, align_width,
                      std::span<const DecorationRun>(line.decoration_runs.data(), line.decoration_runs.size()),
                      std::span<const WrapBoundary>(wrapped.wrap_boundaries.data(), wrapped.wrap_boundaries.size()),
                      window, app);
}
template <LinePainter W, TextSystemOwner A>
void paint_line_background(const WrappedLine& line, Point<Pixels> origin, Pixels line_height, TextAlign align,
                           std::optional<Pixels> align_width, W& window, A& app) {
    const WrappedLineLayout& wrapped = *line.layout;
    paint_line_background(origin, *wrapped.unwrapped_layout, line_height, align, align_width,
                          std::span<const DecorationRun>(line.decoration_runs.data(), line.decoration_runs.size()),
                          std::span<const WrapBoundary>(wrapped.wrap_boundaries.data(), wrapped.wrap_boundaries.size()),
                          window, app);
}

}  // namespace lumo
