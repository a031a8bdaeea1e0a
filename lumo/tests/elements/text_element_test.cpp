// Text elements on a real window over the test platform and its fake text system (every
// character advances half the font size: 8 px at the default 16 px; the default line height
// snaps to 26 px).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumo/elements/text.hpp"
#include "lumo/support/utf8.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "text/scripted_text_system.hpp"
#include "window/paint_state.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// The log target whose messages the run-fitting and paint-error tests count.
constexpr std::string_view TEXT_TARGET = "lumo::elements::text";
// Red and blue differ in hue (0 and 0.66), which the styled-text test uses to sort sprite colours.
const Hsla RED = hsla(0.0f, 1.0f, 0.5f, 1.0f);
const Hsla BLUE = hsla(0.66f, 1.0f, 0.5f, 1.0f);

// A column of a fixed width that pushes a text style around its children in every phase, as a
// styled container does.
struct Column : ParentElement<Column> {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    // Texts in the column wrap at this width unless a test changes it.
    float width = 100.0f;
    // Pushed around the children in each of the three phases, so that layout, prepaint and paint
    // see the same text style.
    std::optional<TextStyleRefinement> text_style;
    std::vector<AnyElement> children_;

    std::vector<AnyElement>& children_mut() { return children_; }
    std::optional<ElementId> id() const { return std::nullopt; }
    // Children request layout inside the pushed style, so the text is measured in it. With
    // `AlignItems::Start` a child keeps the width its own measurement gives instead of being
    // stretched to the column.
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        std::vector<LayoutId> ids;
        window.with_text_style(text_style, [&] {
            for (AnyElement& child : children_)
                ids.push_back(child.request_layout(window, app));
        });
        Style style;
        style.display = Display::Flex;
        style.flex_direction = FlexDirection::Column;
        style.align_items = AlignItems::Start;
        style.size.width = Length(px(width));
        return {window.request_layout(style, ids), {}};
    }
    // The same style is pushed again here, because the text element reads style in later phases
    // too: alignment, for one, is read at paint.
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window& window,
                          App& app) {
        window.with_text_style(text_style, [&] {
            for (AnyElement& child : children_)
                child.prepaint(window, app);
        });
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window& window,
               App& app) {
        window.with_text_style(text_style, [&] {
            for (AnyElement& child : children_)
                child.paint(window, app);
        });
    }
};

// Compile-time checks that string literals, views, owned strings, `SharedText` and `StyledText`
// can each be passed as a child.
static_assert(IntoElement<const char (&)[4]>);
static_assert(IntoElement<std::string_view>);
static_assert(IntoElement<std::string>);
static_assert(IntoElement<SharedText>);
static_assert(IntoElement<StyledText>);

// A window whose root view builds what the test sets in `build_`.
class TextElementTest : public AppTest {
protected:
    TextElementTest() = default;
    // Lets a subclass open the app over a text system of its own, as `TextPaintErrorTest` does
    // with a scripted one.
    explicit TextElementTest(std::shared_ptr<PlatformTextSystem> text_system) : AppTest(std::move(text_system)) {}

    // The root view's render calls through a copy of the shared `build_`. Replacing `*build_`
    // later, as `frame` does, changes what the next draw builds without reopening the window.
    void SetUp() override {
        auto build = build_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>(
                [&](Context<TestView>&) { return TestView{[build](Window& w, App& a) { return (*build)(w, a); }}; });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
    }
    template <class F>
    auto in_window(F&& f) {
        // Runs `f` in the window opened by `SetUp` and returns its result.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    // Draws one frame of `build` and answers what f reads of the rendered frame.
    template <class F>
    void frame(std::function<AnyElement(Window&, App&)> build, F&& read) {
        *build_ = std::move(build);
        // Draws with the current `build_`, then hands the rendered frame to `read` within the same
        // window update.
        in_window([&](Window& w, App& a) {
            w.draw(a).clear(a);
            read(w.rendered_frame());
        });
    }
    // The measure callback of `text` in the window's text style with `style` pushed.
    TextMeasure measure(TextLayout& layout, std::string_view text, TextStyleRefinement style = {},
                        std::optional<std::vector<TextRun>> runs = std::nullopt) {
        // Measures inside the window style with `style` pushed. The returned callback can be
        // called again later through `call`, which is how the reuse test measures twice.
        return in_window([&](Window& w, App&) {
            return w.with_text_style(style, [&] { return layout.measure(SharedText(text), std::move(runs), w); });
        });
    }
    Size<Pixels> call(TextMeasure& measure, Size<std::optional<Pixels>> known, Size<AvailableSpace> available) {
        return in_window([&](Window& w, App& a) { return measure(known, available, w, a); });
    }
    // Only the width varies; the height is offered as max content.
    Size<Pixels> call(TextMeasure& measure, AvailableSpace width) {
        return call(measure, {}, {width, AvailableSpace::max_content()});
    }

    // Nothing until a test draws a frame of its own (the window draws when it opens).
    std::shared_ptr<std::function<AnyElement(Window&, App&)>> build_ =
        std::make_shared<std::function<AnyElement(Window&, App&)>>([](Window&, App&) { return AnyElement(Empty{}); });
    std::optional<AnyWindowHandle> window_;
};

Size<Pixels> size(float width, float height) { return {px(width), px(height)}; }

// The truncation suffix is "…", three bytes of UTF-8, so "aaaaaaaaaa…" has 13 bytes and is 11
// characters (88 px) wide.
TextStyleRefinement with_overflow(std::optional<WhiteSpace> white_space, std::optional<std::size_t> line_clamp) {
    TextStyleRefinement style;
    style.white_space = white_space;
    style.text_overflow = TextOverflow{TextOverflow::Kind::Truncate, SharedText("\u2026")};
    style.line_clamp = line_clamp;
    return style;
}

// ---- Measurement ----

struct ReuseCase {
    const char* name;
    TextStyleRefinement style;
    AvailableSpace first;
    std::optional<Pixels> known_width;  // of the second call
    AvailableSpace second;
    // Whether the second call reused the first measurement. A new measurement clears the bounds
    // that `prepaint` stored in between, so the bounds surviving means reuse.
    bool reused;
    Size<Pixels> second_size;
};

TEST_F(TextElementTest, ASecondMeasureReusesTheFirstUnlessTheWrapWidthChangesOrTheTextIsTruncated) {
    // 21 characters (168 px) wrap at 100 into "aaaaaaaaaa " and "bbbbbbbbbb": two lines, as
    // wide as the wrap width.
    const std::string text = "aaaaaaaaaa bbbbbbbbbb";
    // Reuse follows the wrap width. A second call at 100 px, with a known width of 100, or with
    // min or max content reuses the wrapped two-line result (100 × 52). A definite 200 px reshapes
    // to one 168 px line. Any truncating style with a width shapes again.
    const ReuseCase cases[] = {
        {"same width",
         {},
         AvailableSpace::definite(px(100)),
         {},
         AvailableSpace::definite(px(100)),
         true,
         size(100, 52)},
        {"same known width",
         {},
         AvailableSpace::definite(px(100)),
         px(100),
         AvailableSpace::max_content(),
         true,
         size(100, 52)},
        {"different width",
         {},
         AvailableSpace::definite(px(100)),
         {},
         AvailableSpace::definite(px(200)),
         false,
         size(168, 26)},
        {"min content", {}, AvailableSpace::definite(px(100)), {}, AvailableSpace::min_content(), true, size(100, 52)},
        {"max content", {}, AvailableSpace::definite(px(100)), {}, AvailableSpace::max_content(), true, size(100, 52)},
        {"definite after max content",
         {},
         AvailableSpace::max_content(),
         {},
         AvailableSpace::definite(px(100)),
         false,
         size(100, 52)},
        {"truncation, same width",
         with_overflow({}, {}),
         AvailableSpace::definite(px(200)),
         {},
         AvailableSpace::definite(px(200)),
         false,
         size(168, 26)},
        // The truncated measurement is not the whole text's: a later call without a width
        // shapes again.
        {"truncated, then no width",
         with_overflow({}, {}),
         AvailableSpace::definite(px(100)),
         {},
         AvailableSpace::max_content(),
         false,
         size(168, 26)},
        // Without a width there is nothing to truncate to, so nothing forbids the reuse.
        {"text overflow without a width",
         with_overflow({}, {}),
         AvailableSpace::max_content(),
         {},
         AvailableSpace::max_content(),
         true,
         size(168, 26)},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layout for each case, so no earlier measurement can be reused.
        TextLayout layout;
        TextMeasure measure_text = measure(layout, text, c.style);
        call(measure_text, c.first);
        // Bounds are cleared by every new measurement.
        Bounds<Pixels> bounds{{px(1), px(2)}, {px(3), px(4)}};
        // Stores bounds so the second call reveals whether it measured anew.
        layout.prepaint(bounds, text);
        Size<Pixels> second =
            call(measure_text, {c.known_width, std::nullopt}, {c.second, AvailableSpace::max_content()});
        EXPECT_EQ(second, c.second_size);
        EXPECT_EQ(layout.borrow()->value().bounds.has_value(), c.reused);
    }
}

// At 15 px a character advances 7.5 px: 21 characters give 157.5 px, rounded up to 158.
TEST_F(TextElementTest, NoWrapNeverWrapsAndRoundsItsWidthUp) {
    TextStyleRefinement style;
    style.white_space = WhiteSpace::Nowrap;
    style.font_size = FixedLength::px(px(15));  // 7.5 px a character
    TextLayout layout;
    TextMeasure measure_text = measure(layout, "aaaaaaaaaa bbbbbbbbbb", style);
    // Both a width narrower than the text and min content, which would otherwise wrap it.
    for (AvailableSpace width : {AvailableSpace::definite(px(40)), AvailableSpace::min_content()}) {
        // 157.5 px, one line whatever the width offered.
        EXPECT_EQ(call(measure_text, width).width, px(158));
        const TextLayoutInner& inner = layout.borrow()->value();
        ASSERT_EQ(inner.lines.size(), 1u);
        EXPECT_TRUE(inner.lines[0].layout->wrap_boundaries.empty());
        EXPECT_EQ(inner.wrap_width, std::nullopt);
    }
}

// The first paragraph wraps into two lines at 100 px and "cc" adds a third: 3 × 26 = 78 px high.
// `len` counts 21 + 1 newline + 2 = 24 bytes, while `lines` holds one entry per paragraph.
TEST_F(TextElementTest, TwoParagraphsWhoseFirstWrapsOnceAreThreeLinesHigh) {
    TextLayout layout;
    TextMeasure measure_text = measure(layout, "aaaaaaaaaa bbbbbbbbbb\ncc");
    EXPECT_EQ(call(measure_text, AvailableSpace::definite(px(100))), size(100, 78));
    const TextLayoutInner& inner = layout.borrow()->value();
    ASSERT_EQ(inner.lines.size(), 2u);
    EXPECT_EQ(inner.lines[0].layout->wrap_boundaries.size(), 1u);
    EXPECT_EQ(inner.lines[1].text, "cc");
    EXPECT_EQ(inner.len, 24u);
}

struct LineHeightCase {
    float scale;
    std::optional<DefiniteLength> line_height;
    float expected;
};

TEST_F(TextElementTest, TheLineHeightSnapsToWholeDevicePixelsWithTiesTowardZero) {
    const LineHeightCase cases[] = {
        // 1.618034 x 16 = 25.888544: 51.78 device pixels round to 52 at scale 2, 25.89 to 26 at 1.
        {1.0f, {}, 26.0f},
        {2.0f, {}, 26.0f},
        // 25.25 x 2 = 50.5: the tie goes toward zero.
        {2.0f, DefiniteLength(px(25.25f)), 25.0f},
        {1.0f, DefiniteLength(px(25.5f)), 25.0f},
        {2.0f, DefiniteLength(rems(1.5f)), 24.0f},
        {2.0f, DefiniteLength::fraction(1.3f), 21.0f},  // 20.8 x 2 = 41.6 -> 42
    };
    // Scale, line height and expected value vary per case. For example, `rems(1.5)` gives 24 px,
    // and a fraction of 1.3 of the 16 px font is 20.8 px, which snaps to 21.
    for (const LineHeightCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " expected " << c.expected);
        // The scale is set before measuring, because snapping is to whole device pixels of the
        // current scale.
        in_window([&](Window& w, App&) { w.set_scale_factor(c.scale); });
        TextStyleRefinement style;
        style.line_height = c.line_height;
        TextLayout layout;
        TextMeasure measure_text = measure(layout, "a", style);
        EXPECT_EQ(measure_text.line_height(), px(c.expected));
        // One character is 8 px wide at the default 16 px, and the height is the snapped line
        // height.
        EXPECT_EQ(call(measure_text, AvailableSpace::max_content()), size(8, c.expected));
    }
}

// ---- Truncation ----

struct TruncationCase {
    const char* name;
    TextStyleRefinement style;
    const char* text;
    const char* shaped;  // the text as laid out
    std::optional<Pixels> wrap_width;
    std::optional<Pixels> truncate_width;
    std::size_t visual_lines;
    Size<Pixels> size;
};

TEST_F(TextElementTest, TruncationFollowsTheWhiteSpaceAndTheLineClamp) {
    const char* words = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd";
    // For "no-wrap, clamp 2": "aaaaaaaaaa bbbbbbbbbb c…" is 24 characters, 192 px, within the 200
    // px truncation width. For "fits": 5 characters give 40 px.
    const TruncationCase cases[] = {
        // The clamp makes the truncation width 200; with a wrap width the text is cut on its second
        // wrapped line ("aaaaaaaaaa " fills the first), where a one-line cut at 200 would keep
        // a "c".
        {"normal, clamp 2", with_overflow({}, 2), words, "aaaaaaaaaa bbbbbbbbbb\u2026", px(100), px(200), 2,
         size(100, 52)},
        // Without wrapping the text stays one line and is cut at 200.
        {"no-wrap, clamp 2",
         with_overflow(WhiteSpace::Nowrap, 2),
         words,
         "aaaaaaaaaa bbbbbbbbbb c\u2026",
         {},
         px(200),
         1,
         size(192, 26)},
        // Without a clamp: cut at the width (the space before the cut goes too).
        {"normal, no clamp", with_overflow({}, {}), words, "aaaaaaaaaa\u2026", px(100), px(100), 1, size(88, 26)},
        // Text that fits is shaped unchanged, without the suffix.
        {"fits", with_overflow({}, {}), "short", "short", px(100), px(100), 1, size(40, 26)},
    };
    for (const TruncationCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayout layout;
        TextMeasure measure_text = measure(layout, c.text, c.style);
        // Every case is offered a definite 100 px width; the style alone decides wrapping and
        // truncation.
        EXPECT_EQ(call(measure_text, AvailableSpace::definite(px(100))), c.size);
        const TextLayoutInner& inner = layout.borrow()->value();
        ASSERT_EQ(inner.lines.size(), 1u);
        EXPECT_EQ(inner.lines[0].text, c.shaped);
        // `len` counts bytes of the shaped text, suffix included: 13 for "aaaaaaaaaa…".
        EXPECT_EQ(inner.len, std::string_view(c.shaped).size());
        EXPECT_EQ(inner.wrap_width, c.wrap_width);
        EXPECT_EQ(inner.truncate_width, c.truncate_width);
        // Visual lines are the wrap boundaries plus one, so "normal, clamp 2" has one boundary.
        EXPECT_EQ(inner.lines[0].layout->wrap_boundaries.size() + 1, c.visual_lines);
    }
}

// ---- Runs ----

TextRun run(std::size_t len, Hsla color) {
    TextStyle style;
    style.color = color;
    return to_run(style, len);
}

std::vector<std::size_t> lengths(const std::vector<TextRun>& runs) {
    std::vector<std::size_t> out;
    for (const TextRun& r : runs)
        out.push_back(r.len);
    return out;
}

struct FitCase {
    const char* name;
    std::vector<std::size_t> given;
    std::vector<std::size_t> fitted;
    bool logged;
};

TEST_F(TextElementTest, RunsAreFittedToTheTextAtCharacterBoundaries) {
    // "aé€b": bytes 1 + 2 + 3 + 1 = 7; boundaries at 0, 1, 3, 6, 7.
    const std::string text = "a\u00e9\u20acb";
    // In "inside a character", the first run ends at byte 2, inside "é", and is extended to 3. The
    // next run then reaches 5, inside "€", and ends at 6. The last run, of 3 bytes from 6, is cut
    // to the 1 byte left, giving {3, 3, 1}.
    const FitCase cases[] = {
        {"exact", {1, 5, 1}, {1, 5, 1}, false},
        {"zero-length runs go", {0, 3, 0, 4}, {3, 4}, false},
        {"short: the rest in the style's run", {3}, {3, 4}, true},
        {"long: cut at the end", {3, 10, 5}, {3, 4}, true},
        {"inside a character: to its end", {2, 2, 3}, {3, 3, 1}, true},
        {"huge", {SIZE_MAX, SIZE_MAX}, {7}, true},
        {"none", {}, {7}, true},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        lumo_test::LogCapture capture;
        std::vector<TextRun> given;
        for (std::size_t len : c.given)
            given.push_back(run(len, RED));
        // The third argument is the fallback run, whose style fills any bytes the given runs leave
        // uncovered.
        std::vector<TextRun> fitted = fit_runs(text, given, run(0, BLUE));
        EXPECT_EQ(lengths(fitted), c.fitted);
        // Every boundary lands on a character.
        std::size_t at = 0;
        for (const TextRun& r : fitted) {
            at += r.len;
            EXPECT_TRUE(utf8::is_char_boundary(text, at));
        }
        EXPECT_EQ(at, text.size());
        // One message per call that had to change the runs; dropping zero-length runs alone logs
        // nothing.
        EXPECT_EQ(capture.messages(TEXT_TARGET).size(), c.logged ? 1u : 0u);
        // Only when a run was added at the end does that last run carry the fallback's colour.
        if (c.logged && c.fitted.size() > c.given.size()) {
            EXPECT_EQ(fitted.back().color, BLUE);
        }
    }
}

// ---- Through the window's draw ----

// The distinct rows of glyph sprites, top first, with the sprites' colours.
std::set<float> sprite_rows(const Frame& frame, std::set<std::string>* colors = nullptr) {
    std::set<float> rows;
    for (const MonochromeSprite& sprite : frame.scene.monochrome_sprites()) {
        rows.insert(sprite.bounds.origin.y.value);
        if (colors)
            colors->insert(sprite.color == RED ? "red" : sprite.color == BLUE ? "blue" : "other");
    }
    return rows;
}

TEST_F(TextElementTest, StringChildrenAreLaidOutWrappedAndPaintedLineByLineInTheTextStyle) {
    // One child each of a literal, an owned `std::string` and a `SharedText`, all laid out in the
    // column's red.
    std::string owned = "cc";
    frame(
        [&](Window&, App&) {
            Column column;
            column.text_style = TextStyleRefinement{};
            column.text_style->color = RED;
            return AnyElement(std::move(column)
                                  .child("aaaaaaaaaa bbbbbbbbbb")
                                  .child(std::string(owned))
                                  .child(SharedText(std::string_view("dd"))));
        },
        [&](const Frame& f) {
            std::set<std::string> colors;
            std::set<float> rows = sprite_rows(f, &colors);
            // Three texts, the first on two lines: four rows, one line height apart.
            ASSERT_EQ(rows.size(), 4u);
            // Adjacent rows must be one 26 px line height apart, including the step between
            // separate children.
            std::vector<float> tops(rows.begin(), rows.end());
            for (std::size_t i = 1; i < tops.size(); ++i)
                EXPECT_EQ(tops[i] - tops[i - 1], 26.0f);
            // Glyphs of everything but the space: 20 + 2 + 2.
            EXPECT_EQ(f.scene.monochrome_sprites().size(), 24u);
            EXPECT_EQ(colors, std::set<std::string>{"red"});
        });
}

TEST_F(TextElementTest, StyledTextPaintsItsRunsAndFitsRunsThatMissTheText) {
    lumo_test::LogCapture capture;
    frame(
        [&](Window&, App&) {
            Column column;
            // Two red bytes of "abcd"; the rest takes the window's style.
            column.text_style = TextStyleRefinement{};
            column.text_style->color = BLUE;
            // The single run covers 2 of the 4 bytes. Fitting adds a run for the rest in the
            // column's blue, and logs the one message checked below.
            return AnyElement(std::move(column).child(StyledText{SharedText("abcd"), {run(2, RED)}}));
        },
        [&](const Frame& f) {
            auto sprites = f.scene.monochrome_sprites();
            ASSERT_EQ(sprites.size(), 4u);
            std::vector<Hsla> colors;
            for (const MonochromeSprite& sprite : sprites)
                colors.push_back(sprite.color);
            // Sorting by hue makes the comparison independent of sprite order: red's hue of 0
            // sorts before blue's 0.66.
            std::sort(colors.begin(), colors.end(), [](Hsla a, Hsla b) { return a.h < b.h; });
            EXPECT_EQ(colors, (std::vector<Hsla>{RED, RED, BLUE, BLUE}));
        });
    EXPECT_EQ(capture.messages(TEXT_TARGET).size(), 1u);
}

TEST_F(TextElementTest, TextAlignmentIsReadAtPaint) {
    // Finds the bottom row as the largest sprite y, then that row's leftmost sprite x.
    auto left_edge = [&](TextAlign align) {
        float left = 0.0f;
        frame(
            [&](Window&, App&) {
                Column column;
                column.width = 100.0f;
                column.text_style = TextStyleRefinement{};
                column.text_style->text_align = align;
                // Two lines, "aaaaaaaaaa " and "bb", aligned within the text's 100 px.
                return AnyElement(std::move(column).child("aaaaaaaaaa bb"));
            },
            [&](const Frame& f) {
                float bottom = -1.0f;
                for (const MonochromeSprite& sprite : f.scene.monochrome_sprites())
                    bottom = std::max(bottom, sprite.bounds.origin.y.value);
                // Starts high so that `std::min` picks the first sprite of the bottom row.
                left = 1e9f;
                for (const MonochromeSprite& sprite : f.scene.monochrome_sprites())
                    if (sprite.bounds.origin.y.value == bottom)
                        left = std::min(left, sprite.bounds.origin.x.value);
            });
        return left;
    };
    EXPECT_EQ(left_edge(TextAlign::Left), 0.0f);
    // The second line "bb" is 16 px wide, so right alignment starts it at 84 and centering at 42.
    EXPECT_EQ(left_edge(TextAlign::Right), 100.0f - 16.0f);
    EXPECT_EQ(left_edge(TextAlign::Center), (100.0f - 16.0f) / 2.0f);
}

// Every glyph raster fails: each line logs its error and the next line is still painted.
class TextPaintErrorTest : public TextElementTest {
protected:
    TextPaintErrorTest() : TextPaintErrorTest(std::make_shared<lumo_test::ScriptedTextSystem>()) {}
    // The same scripted system is handed to the base, which runs the app on it, and kept here so
    // the test can script failures.
    explicit TextPaintErrorTest(std::shared_ptr<lumo_test::ScriptedTextSystem> scripted)
        : TextElementTest(scripted), scripted_(std::move(scripted)) {}
    std::shared_ptr<lumo_test::ScriptedTextSystem> scripted_;
};

TEST_F(TextPaintErrorTest, AGlyphThatCannotBePaintedIsLoggedAndTheNextLinesStillPaint) {
    // From here on every request for glyph raster bounds fails with "no raster".
    scripted_->fail_raster_bounds("no raster");
    lumo_test::LogCapture capture;
    frame([&](Window&, App&) { return AnyElement(Column{}.child("ab\ncd\nef")); },
          [&](const Frame& f) { EXPECT_TRUE(f.scene.monochrome_sprites().empty()); });
    // Three lines give three messages: each failing line logs its error and painting goes on to
    // the next.
    EXPECT_EQ(capture.messages(TEXT_TARGET), (std::vector<std::string>{"no raster", "no raster", "no raster"}));
}

// ---- Out of order ----

TEST_F(TextElementTest, PaintingOrPrepaintingOutOfOrderStopsNamingTheText) {
    // The threadsafe death-test style runs each death statement in a freshly started copy of the
    // test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TextLayout never_measured;
    // Prepaint before any measurement aborts with a message naming the text.
    EXPECT_DEATH(never_measured.prepaint({}, "hello"), "measurement has not been performed on hello");
    EXPECT_DEATH(in_window([&](Window& w, App& a) { never_measured.paint("hello", w, a); }),
                 "measurement has not been performed on hello");
    TextLayout measured;
    TextMeasure measure_text = measure(measured, "hello");
    call(measure_text, AvailableSpace::max_content());
    // Measurement alone is not enough: paint still requires a prepaint first.
    EXPECT_DEATH(in_window([&](Window& w, App& a) { measured.paint("hello", w, a); }),
                 "prepaint has not been performed on hello");
}

}  // namespace
}  // namespace lumo::app_test
