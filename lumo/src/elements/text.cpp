// Text elements: TextLayout's request, measurement, prepaint and paint, and the fitting of a
// styled text's runs.
//
// Sections: helpers; fit_runs; TextLayout::layout and measure; the measure callback; prepaint
// and paint; the elements' request layout.

#include "lumo/elements/text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "lumo/runtime/app.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/float.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/utf8.hpp"
#include "lumo/text/line_painting.hpp"
#include "lumo/text/truncate.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

namespace {

constexpr std::string_view TEXT_TARGET = "lumo::elements::text";

// Whole device pixels, halves toward zero.
Pixels snap_to_device_pixels(Pixels length, float scale_factor) {
    return Pixels(round_half_toward_zero(length.value * scale_factor) / scale_factor);
}

// The width offered along an axis, when it is a length.
std::optional<Pixels> known_or_definite(std::optional<Pixels> known, AvailableSpace available) {
    if (known)
        return known;
    if (available.is_definite())
        return available.value;
    return std::nullopt;
}

// A shaped line is as wide as its widest visual line: no wider than its wrap width.
Pixels line_width(const WrappedLine& line) {
    Pixels unwrapped = line.layout->unwrapped_layout->width;
    return line.layout->wrap_width ? line.layout->wrap_width->min(unwrapped) : unwrapped;
}

std::size_t visual_line_count(const WrappedLine& line) { return line.layout->wrap_boundaries.size() + 1; }

// The first character boundary at or after `index`, within the text.
std::size_t boundary_at_or_after(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    while (!utf8::is_char_boundary(text, index))
        ++index;
    return index;
}

}  // namespace

// ---- fit_runs ----

std::vector<TextRun> fit_runs(std::string_view text, std::vector<TextRun> runs, const TextRun& rest) {
    std::size_t end = 0;  // where the runs kept so far end
    std::size_t kept = 0;
    std::size_t wanted_total = 0;
    bool misfit = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::size_t room = text.size() - end;
        std::size_t wanted = runs[i].len;
        wanted_total = wanted > SIZE_MAX - wanted_total ? SIZE_MAX : wanted_total + wanted;
        std::size_t run_end = boundary_at_or_after(text, end + std::min(wanted, room));
        if (run_end - end != wanted)
            misfit = true;
        if (run_end == end)
            continue;
        runs[i].len = run_end - end;
        if (kept != i)
            runs[kept] = std::move(runs[i]);
        ++kept;
        end = run_end;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
    if (end < text.size()) {
        misfit = true;
        runs.push_back(rest);
        runs.back().len = text.size() - end;
    }
    if (misfit)
        log::error(TEXT_TARGET, "text runs of {} bytes fitted to a {}-byte text at character boundaries: {}",
                   wanted_total, text.size(), text);
    return runs;
}

// ---- TextLayout::layout and measure ----

TextLayout::TextLayout() : cell_(block_pool::make_shared<Cell>()) {}

LayoutId TextLayout::layout(SharedText text, std::optional<std::vector<TextRun>> runs, Window& window, App&) {
    TextMeasure measure_text = measure(std::move(text), std::move(runs), window);
    return window.request_measured_layout(Style{}, std::move(measure_text));
}

TextMeasure TextLayout::measure(SharedText text, std::optional<std::vector<TextRun>> runs, Window& window) {
    TextStyle style = window.text_style();
    Pixels rem_size = window.rem_size();
    Pixels font_size = style.font_size.to_pixels(rem_size);
    Pixels line_height = snap_to_device_pixels(style.line_height.to_pixels(font_size, rem_size), window.scale_factor());
    TextMeasure::Runs text_runs;
    if (runs) {
        std::vector<TextRun> fitted = fit_runs(text, std::move(*runs), to_run(style, 0));
        text_runs.assign(std::make_move_iterator(fitted.begin()), std::make_move_iterator(fitted.end()));
    } else {
        text_runs.push_back(to_run(style, text.size()));
    }
    return TextMeasure(std::move(style), font_size, line_height, std::move(text), std::move(text_runs), *this);
}

// ---- The measure callback ----

Size<Pixels> TextMeasure::operator()(Size<std::optional<Pixels>> known, Size<AvailableSpace> available, Window& window,
                                     App& app) {
    // 1-2. Wrapping needs normal white space; truncation a text overflow, over as many lines
    //      as the clamp allows.
    std::optional<Pixels> wrap_width;
    if (style_.white_space == WhiteSpace::Normal)
        wrap_width = known_or_definite(known.width, available.width);
    std::optional<Pixels> truncate_width;
    std::string_view suffix;
    if (style_.text_overflow) {
        truncate_width = known_or_definite(known.width, available.width);
        if (truncate_width && style_.line_clamp)
            *truncate_width = *truncate_width * static_cast<float>(*style_.line_clamp);
        suffix = style_.text_overflow->marker.view();
    }

    // 3. The engine asks several times per pass; without truncation, a call for the same wrap
    //    width or for none at all keeps what is stored.
    {
        TextLayout::Cell::Ref stored = layout_.cell_->borrow();
        if (*stored && (*stored)->size && !truncate_width && !(*stored)->truncate_width &&
            (!wrap_width || (*stored)->wrap_width == wrap_width))
            return *(*stored)->size;
    }

    // 4-5. The text to shape: cut to fit when it is truncated.
    std::optional<TruncatedLine> truncated;
    if (truncate_width) {
        LineWrapperHandle wrapper = app.text_system()->line_wrapper(font_of(style_), font_size_);
        TruncateFrom side = truncate_from(style_.text_overflow->kind);
        if (style_.line_clamp && wrap_width) {
            truncated = truncate_wrapped_line(*wrapper, text_, *style_.line_clamp, suffix, runs_, side, *wrap_width);
        } else {
            // Text that fits pays no truncation.
            bool too_wide = true;
            auto unwrapped = window.text_system().shape_text(text_, font_size_, runs_, std::nullopt, std::nullopt);
            if (!unwrapped)
                log::error(TEXT_TARGET, "{}", unwrapped.error());
            else
                too_wide = std::any_of(unwrapped->begin(), unwrapped->end(), [&](const WrappedLine& line) {
                    return total_cmp(line_width(line), *truncate_width) > 0;
                });
            if (too_wide)
                truncated = truncate_line(*wrapper, text_, *truncate_width, suffix, runs_, side);
        }
    }
    const SharedText& text = truncated ? truncated->text : text_;
    std::span<const TextRun> runs = truncated ? truncated->runs.get() : std::span<const TextRun>(runs_);

    // 6-8. Shape, and store what was measured.
    auto shaped = window.text_system().shape_text(text, font_size_, runs, wrap_width, style_.line_clamp);
    TextLayoutInner inner;
    inner.wrap_width = wrap_width;
    inner.truncate_width = truncate_width;
    inner.line_height = line_height_;
    if (!shaped) {
        log::error(TEXT_TARGET, "{}", shaped.error());
        inner.size = Size<Pixels>{};
    } else {
        Pixels width{};
        Pixels height{};
        for (const WrappedLine& line : *shaped) {
            width = width.max(line_width(line));
            height += line_height_ * static_cast<float>(visual_line_count(line));
        }
        inner.len = text.size();
        inner.lines = std::move(*shaped);
        inner.size = Size<Pixels>{width.ceil(), height};
    }
    Size<Pixels> size = *inner.size;
    *layout_.cell_->borrow_mut() = std::move(inner);
    return size;
}

// ---- Prepaint and paint ----

void TextLayout::prepaint(Bounds<Pixels> bounds, std::string_view text) {
    Cell::RefMut inner = cell_->borrow_mut();
    if (!*inner)
        fatal(fmt::format("measurement has not been performed on {}", text));
    (*inner)->bounds = bounds;
}

void TextLayout::paint(std::string_view text, Window& window, App& app) {
    Cell::Ref inner = cell_->borrow();
    if (!*inner)
        fatal(fmt::format("measurement has not been performed on {}", text));
    if (!(*inner)->bounds)
        fatal(fmt::format("prepaint has not been performed on {}", text));
    const TextLayoutInner& measured = **inner;
    const Bounds<Pixels>& bounds = *measured.bounds;
    TextAlign align = window.text_style().text_align;

    Point<Pixels> origin = bounds.origin;
    for (const WrappedLine& line : measured.lines) {
        paint_line_background(line, origin, measured.line_height, align, bounds.size.width, window, app);
        // A glyph that cannot be painted costs the rest of its line only.
        if (Result<void> painted =
                paint_line(line, origin, measured.line_height, align, bounds.size.width, window, app);
            !painted)
            log::error(TEXT_TARGET, "{}", painted.error());
        origin.y += measured.line_height * static_cast<float>(visual_line_count(line));
    }
}

// ---- The elements' request layout ----

std::pair<LayoutId, TextLayout> request_text_layout(SharedText text, std::optional<std::vector<TextRun>> runs,
                                                    Window& window, App& app) {
    TextLayout layout;
    LayoutId id = layout.layout(std::move(text), std::move(runs), window, app);
    return {id, std::move(layout)};
}

}  // namespace lumo
