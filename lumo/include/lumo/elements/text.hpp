#pragma once
// Text as elements. A plain string child (a borrowed string, a SharedText or an owned string)
// and a styled text with its own runs are leaves without an id; TextLayout does their work:
// request layout asks for a measured leaf whose callback shapes, wraps and truncates the text
// in the window's text style, prepaint records where it landed, paint paints it line by line.
//
// Sections: TextLayout and its measurement; the string elements; StyledText; conversions.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/layout_engine.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/text_style_run.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo/window/element.hpp"

namespace lumo {

class App;
class Window;

// ---- TextLayout ----

// The last measurement of a text.
struct TextLayoutInner {
    std::optional<Pixels> wrap_width;
    std::optional<Pixels> truncate_width;
    std::size_t len = 0;             // bytes laid out, after any truncation
    SmallVec<WrappedLine, 1> lines;  // one per paragraph
    std::optional<Size<Pixels>> size;
    std::optional<Bounds<Pixels>> bounds;  // set by prepaint, cleared by every measurement
    Pixels line_height;
};

class TextMeasure;

// A handle to one cell holding the last measurement, shared by the element (its layout state)
// and the measure callback. Main thread only.
class TextLayout {
public:
    using Cell = BorrowCell<std::optional<TextLayoutInner>>;

    // A fresh, empty cell.
    TextLayout();

    // A measured leaf for the text in the window's text style; without runs, one run in that
    // style covers the text.
    LayoutId layout(SharedText text, std::optional<std::vector<TextRun>> runs, Window& window, App& app);
    // The measure callback that `layout` hands to the layout engine, with the state it captures.
    TextMeasure measure(SharedText text, std::optional<std::vector<TextRun>> runs, Window& window);

    // Records the bounds; stops when the text was never measured.
    void prepaint(Bounds<Pixels> bounds, std::string_view text);
    // Paints every line; stops when the text was never measured or prepainted.
    void paint(std::string_view text, Window& window, App& app);

    // The last measurement, read.
    Cell::Ref borrow() const { return cell_->borrow(); }

private:
    friend class TextMeasure;
    std::shared_ptr<Cell> cell_;
};

// The measure callback of a text's layout node: what TextLayout::layout resolved from the
// window, and the handle it stores its measurement through.
class TextMeasure {
public:
    // Made for every text of every frame: the list comes from the block pool.
    using Runs = std::vector<TextRun, block_pool::Allocator<TextRun>>;

    TextMeasure(TextStyle style, Pixels font_size, Pixels line_height, SharedText text, Runs runs, TextLayout layout)
        : style_(std::move(style)), font_size_(font_size), line_height_(line_height), text_(std::move(text)),
          runs_(std::move(runs)), layout_(std::move(layout)) {}

    // The text's size for what the layout engine knows and offers (logical pixels).
    Size<Pixels> operator()(Size<std::optional<Pixels>> known, Size<AvailableSpace> available, Window& window,
                            App& app);

    Pixels font_size() const noexcept { return font_size_; }
    Pixels line_height() const noexcept { return line_height_; }
    std::span<const TextRun> runs() const noexcept { return runs_; }

private:
    TextStyle style_;
    Pixels font_size_;
    Pixels line_height_;
    SharedText text_;
    Runs runs_;
    TextLayout layout_;
};

// Runs fitted to a text of `len` bytes: every run boundary moved forward onto a character
// boundary, runs reaching past the end cut there, runs of length 0 dropped, and bytes the runs
// leave uncovered added in `rest`. Answers the runs unchanged when they already fit.
std::vector<TextRun> fit_runs(std::string_view text, std::vector<TextRun> runs, const TextRun& rest);

// ---- The string elements ----

// Request layout of a text element: a fresh TextLayout asked for a measured leaf.
std::pair<LayoutId, TextLayout> request_text_layout(SharedText text, std::optional<std::vector<TextRun>> runs,
                                                    Window& window, App& app);

// A plain string child without an id: a borrowed string (std::string_view, one that outlives
// the frame, copied into a SharedText when laid out) or a SharedText (only counted again).
template <class Text>
struct PlainText {
    using LayoutState = TextLayout;
    using PrepaintData = std::monostate;

    Text text;

    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, TextLayout> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        return request_text_layout(SharedText(text), std::nullopt, window, app);
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, TextLayout& layout, Window&,
                          App&) {
        layout.prepaint(bounds, text);
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, TextLayout& layout, PrepaintData&, Window& window,
               App& app) {
        layout.paint(text, window, app);
    }
};

using StrText = PlainText<std::string_view>;
using SharedTextElement = PlainText<SharedText>;

// ---- StyledText ----

// A text with its own runs (byte lengths in order). Runs that do not cover the text exactly
// are fitted to it (fit_runs, the rest in the window's text style) and the mismatch is logged.
struct StyledText : PlainText<SharedText> {
    std::vector<TextRun> runs;

    StyledText(SharedText styled, std::vector<TextRun> styled_runs)
        : PlainText<SharedText>{std::move(styled)}, runs(std::move(styled_runs)) {}

    std::pair<LayoutId, TextLayout> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        return request_text_layout(text, std::move(runs), window, app);
    }
};

static_assert(Element<StrText>);
static_assert(Element<SharedTextElement>);
static_assert(Element<StyledText>);

// ---- Conversions: strings as children ----

template <>
struct IntoElementFor<std::string_view> {
    static StrText convert(std::string_view text) { return StrText{text}; }
};
// A literal, or any character array that outlives the frame.
template <>
struct IntoElementFor<const char*> {
    static StrText convert(const char* text) { return StrText{std::string_view(text)}; }
};
template <>
struct IntoElementFor<SharedText> {
    static SharedTextElement convert(SharedText text) { return SharedTextElement{std::move(text)}; }
};
// An owned string: its bytes are copied into a SharedText and the string is let go.
template <>
struct IntoElementFor<std::string> {
    static SharedTextElement convert(std::string text) { return SharedTextElement{SharedText(text)}; }
};

}  // namespace lumo
