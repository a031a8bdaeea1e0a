/*
 * Tests Style::paint against a RecordingWindow that logs each call it receives. It also tests how
 * StyleRefinement and TextStyleRefinement merge into Style and TextStyle. paint draws drop
 * shadows, the background quad, inset shadows, the children inside the text refinement, then the
 * border quad, skipping any quad that would show nothing. Refinement writes only the fields that
 * are set: it replaces records and lists whole, while composite geometry fields merge part by
 * part. The parameterised suites cover corner radius clamping, which backgrounds count as visible,
 * and when a border is painted.
 */
#include "lumo/foundation/style.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Origin then size, in logical pixels.
Bounds<Pixels> style_box(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

// Records what Style::paint asks of the window, in order.
struct RecordingWindow {
    // Call kinds as logged; Children marks the moment the children callback ran.
    enum class Call { DropShadows, Quad, InsetShadows, Children };
    struct Event {
        Call call;
        // Radii passed to the shadow and quad calls; left at the default for Children.
        Corners<Pixels> radii{};
        std::size_t shadow_count = 0;
        PaintQuad quad{};
        std::size_t text_depth = 0;  // for Children: refinements pushed while they ran
    };

    // Rem size reported to paint; the radius and border cases change it to check rem conversion.
    Pixels rem = px(16.0f);
    std::vector<Event> events;
    // Text refinements currently pushed by with_text_style; the Children event records its depth.
    std::vector<TextStyleRefinement> text_stack;

    Pixels rem_size() const { return rem; }
    // Keeps only the radii and the list length; these tests don't check the bounds.
    void paint_drop_shadows(const Bounds<Pixels>&, const Corners<Pixels>& radii, std::span<const BoxShadow> shadows) {
        events.push_back({Call::DropShadows, radii, shadows.size()});
    }
    void paint_inset_shadows(const Bounds<Pixels>&, const Corners<Pixels>& radii, std::span<const BoxShadow> shadows) {
        events.push_back({Call::InsetShadows, radii, shadows.size()});
    }
    // Keeps the whole quad so tests can inspect its fields.
    void paint_quad(const PaintQuad& quad) { events.push_back({Call::Quad, quad.corner_radii, 0, quad}); }
    // Pushes only when a refinement is given and pops after the callback, so the depth is back to
    // where it was once the callback returns.
    template <class F>
    void with_text_style(std::optional<TextStyleRefinement> refinement, F&& callback) {
        if (refinement)
            text_stack.push_back(*refinement);
        callback();
        if (refinement)
            text_stack.pop_back();
    }

    // The call kinds alone, in order, for comparing sequences.
    std::vector<Call> calls() const {
        std::vector<Call> result;
        for (const auto& event : events)
            result.push_back(event.call);
        return result;
    }
    // Only the quad calls: background then border when both are painted.
    std::vector<PaintQuad> quads() const {
        std::vector<PaintQuad> result;
        for (const auto& event : events)
            if (event.call == Call::Quad)
                result.push_back(event.quad);
        return result;
    }
};
// Checked at compile time: the recorder must provide everything Style::paint needs of a window.
static_assert(StylePainter<RecordingWindow>);

// Empty type for the app argument, which paint hands back to the children callback.
struct NoApp {};

// Paints over a 100x40 box by default; the children callback logs how many text refinements were
// pushed at that moment.
void paint(const Style& style, RecordingWindow& window, Bounds<Pixels> bounds = style_box(0, 0, 100, 40)) {
    NoApp app;
    style.paint(bounds, window, app, [](RecordingWindow& w, NoApp&) {
        w.events.push_back({RecordingWindow::Call::Children, {}, 0, {}, w.text_stack.size()});
    });
}

using Call = RecordingWindow::Call;
const Hsla RED = hsla(0.0f, 1.0f, 0.5f, 1.0f);
const Hsla BLUE = hsla(0.66f, 1.0f, 0.5f, 1.0f);

// ---- Painting ----

TEST(StylePaint, ShadowsBackgroundInsetShadowsChildrenThenBorder) {
    Style style;
    style.background = Fill(BLUE);
    style.border_color = RED;
    style.border_widths.left = FixedLength::px(px(1));
    style.border_style = BorderStyle::Dashed;
    // The last field is the inset flag, so this gives one drop shadow and one inset shadow.
    style.box_shadow.push_back({RED, {px(0), px(2)}, px(4), px(0), false});
    style.box_shadow.push_back({RED, {px(0), px(0)}, px(2), px(1), true});
    // A set text colour makes the refinement non-empty, so the children run inside one pushed
    // refinement.
    style.text.color = RED;

    RecordingWindow window;
    paint(style, window);
    ASSERT_EQ(window.calls(),
              (std::vector<Call>{Call::DropShadows, Call::Quad, Call::InsetShadows, Call::Children, Call::Quad}));
    EXPECT_EQ(window.events[0].shadow_count, 2u);  // the whole list; the window picks
    EXPECT_EQ(window.events[2].shadow_count, 2u);
    EXPECT_EQ(window.events[3].text_depth, 1u);
    EXPECT_TRUE(window.text_stack.empty());  // popped after the children

    const PaintQuad& background = window.events[1].quad;
    EXPECT_EQ(background.bounds, style_box(0, 0, 100, 40));
    EXPECT_EQ(background.background, Background::solid_color(BLUE));
    // The background quad draws no border: it has zero widths and the fill colour made fully
    // transparent, while the border style is still passed through.
    EXPECT_EQ(background.border_widths, Edges<Pixels>{});
    EXPECT_EQ(background.border_color, (Hsla{BLUE.h, BLUE.s, BLUE.l, 0.0f}));
    EXPECT_EQ(background.border_style, BorderStyle::Dashed);

    const PaintQuad& border = window.events[4].quad;
    // The border quad fills with the border colour at alpha 0 and carries only the left width;
    // Edges lists top, right, bottom, left.
    EXPECT_EQ(border.background, Background::solid_color(Hsla{RED.h, RED.s, RED.l, 0.0f}));
    EXPECT_EQ(border.border_widths, (Edges<Pixels>{px(0), px(0), px(0), px(1)}));
    EXPECT_EQ(border.border_color, RED);
    EXPECT_EQ(border.border_style, BorderStyle::Dashed);
}

TEST(StylePaint, AnEmptyTextRefinementPushesNothing) {
    Style style;
    RecordingWindow window;
    // Default style: no background, no border colour and an empty text refinement.
    paint(style, window);
    // No background and no border: only the two shadow calls and the children.
    ASSERT_EQ(window.calls(), (std::vector<Call>{Call::DropShadows, Call::InsetShadows, Call::Children}));
    // Depth 0: with an empty refinement nothing is pushed around the children.
    EXPECT_EQ(window.events[2].text_depth, 0u);
}

struct RadiusCase {
    const char* name;
    Bounds<Pixels> bounds;
    Corners<FixedLength> radii;
    Pixels rem;
    // Pixel radii expected on every shadow and quad call.
    Corners<Pixels> expected;
};

class StylePaintRadii : public testing::TestWithParam<RadiusCase> {};

TEST_P(StylePaintRadii, AreLimitedToHalfTheShorterSide) {
    Style style;
    style.corner_radii = GetParam().radii;
    style.background = Fill(BLUE);
    RecordingWindow window;
    window.rem = GetParam().rem;
    paint(style, window, GetParam().bounds);
    // The shadow and quad calls must all get the same clamped radii; Children events carry none.
    for (const auto& event : window.events) {
        if (event.call != Call::Children) {
            EXPECT_EQ(event.radii, GetParam().expected);
        }
    }
}

// Shorthands for fixed lengths in pixels and in rems.
FixedLength fpx(float v) { return FixedLength::px(px(v)); }
FixedLength frem(float v) { return FixedLength::rems(rems(v)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StylePaintRadii,
    testing::Values(RadiusCase{"too_round_for_a_flat_box", style_box(0, 0, 100, 40), Corners<FixedLength>::all(fpx(30)),
                               px(16), Corners<Pixels>::all(px(20))},
                    RadiusCase{"too_round_for_a_tall_box", style_box(0, 0, 40, 100), Corners<FixedLength>::all(fpx(30)),
                               px(16), Corners<Pixels>::all(px(20))},
                    RadiusCase{"small_enough_stays",
                               style_box(0, 0, 100, 40),
                               {fpx(10), fpx(0), fpx(19.5f), fpx(20)},
                               px(16),
                               {px(10), px(0), px(19.5f), px(20)}},
                    RadiusCase{"rems_use_the_rem_size_in_force",
                               style_box(0, 0, 100, 40),
                               {frem(1), frem(2), frem(0.5f), frem(0)},
                               px(10),
                               {px(10), px(20), px(5), px(0)}},
                    RadiusCase{"rems_clamped_after_conversion", style_box(0, 0, 100, 40),
                               Corners<FixedLength>::all(frem(2)), px(16), Corners<Pixels>::all(px(20))},
                    RadiusCase{"empty_box_has_square_corners", style_box(5, 5, 0, 40),
                               Corners<FixedLength>::all(fpx(8)), px(16), Corners<Pixels>::all(px(0))}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct BackgroundCase {
    const char* name;
    std::optional<Fill> background;
    // Whether a background quad is expected between the drop shadows and the inset shadows.
    bool painted;
    Hsla edge;  // the border colour of the background quad, when painted
};

class StylePaintBackground : public testing::TestWithParam<BackgroundCase> {};

TEST_P(StylePaintBackground, PaintsOnlyWhatShows) {
    Style style;
    style.background = GetParam().background;
    style.border_color = RED;
    // A visible border is set, so the last quad is always the border and a background quad, if
    // any, is the second call.
    style.border_widths = Edges<FixedLength>::all(fpx(1));
    style.box_shadow.push_back({RED, {px(0), px(2)}, px(4), px(0), false});
    RecordingWindow window;
    paint(style, window);

    // Shadows, children and the border are there whatever the background.
    std::vector<Call> expected{Call::DropShadows, Call::InsetShadows, Call::Children, Call::Quad};
    if (GetParam().painted)
        expected.insert(expected.begin() + 1, Call::Quad);
    ASSERT_EQ(window.calls(), expected);
    if (GetParam().painted) {
        // The Background inside the Fill reaches the quad unchanged.
        EXPECT_EQ(window.events[1].quad.background, GetParam().background->color);
        EXPECT_EQ(window.events[1].quad.border_color, GetParam().edge);
    }
}

// RED and BLUE with alpha 0, as paint makes them for edges.
const Hsla CLEAR_RED = Hsla{RED.h, RED.s, RED.l, 0.0f};
const Hsla CLEAR_BLUE = Hsla{BLUE.h, BLUE.s, BLUE.l, 0.0f};

// A fill is painted when any of its colours has alpha above zero, even 0.01. The edge is the
// fill's first colour with alpha set to 0: transparent red to blue gives CLEAR_RED, blue to
// transparent red gives CLEAR_BLUE, and a red checkerboard gives CLEAR_RED. A pattern whose only
// colour is transparent is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, StylePaintBackground,
    testing::Values(
        BackgroundCase{"none", std::nullopt, false, {}}, BackgroundCase{"opaque_solid", Fill(BLUE), true, CLEAR_BLUE},
        BackgroundCase{"faint_solid", Fill(BLUE.opacity(0.01f)), true, CLEAR_BLUE},
        BackgroundCase{"transparent_solid", Fill(CLEAR_BLUE), false, {}},
        BackgroundCase{"gradient_from_transparent",
                       Fill(Background::linear_gradient(90.0f, {CLEAR_RED, 0.0f}, {BLUE, 1.0f})), true, CLEAR_RED},
        BackgroundCase{"gradient_to_transparent",
                       Fill(Background::linear_gradient(90.0f, {BLUE, 0.0f}, {CLEAR_RED, 1.0f})), true, CLEAR_BLUE},
        BackgroundCase{"gradient_all_transparent",
                       Fill(Background::linear_gradient(90.0f, {CLEAR_RED, 0.0f}, {CLEAR_BLUE, 1.0f})),
                       false,
                       {}},
        BackgroundCase{"pattern_in_a_transparent_colour", Fill(Background::pattern_slash(CLEAR_RED, 4.0f)), false, {}},
        BackgroundCase{"checkerboard", Fill(Background::checkerboard(RED, 8.0f)), true, CLEAR_RED}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

struct StyleBorderCase {
    const char* name;
    std::optional<Hsla> color;
    Edges<FixedLength> widths;
    std::optional<Edges<Pixels>> painted_widths;  // none: no border quad
};

class StylePaintBorder : public testing::TestWithParam<StyleBorderCase> {};

TEST_P(StylePaintBorder, NeedsAVisibleColourAndAWidth) {
    // No background is set, so only the border quad can appear.
    Style style;
    style.border_color = GetParam().color;
    style.border_widths = GetParam().widths;
    RecordingWindow window;
    // Rem 10 makes the rem widths easy to check: 0.1 rem is 1 px and 2 rems is 20 px.
    window.rem = px(10);
    paint(style, window);
    auto quads = window.quads();
    if (!GetParam().painted_widths) {
        EXPECT_TRUE(quads.empty());
        return;
    }
    ASSERT_EQ(quads.size(), 1u);
    // The border is painted last, after the children.
    EXPECT_EQ(window.calls().back(), Call::Quad);
    EXPECT_EQ(quads[0].border_widths, *GetParam().painted_widths);
    EXPECT_EQ(quads[0].border_color, *GetParam().color);
}

// No border is painted when the colour is missing or fully transparent, or when every width is
// zero after conversion. A negative width is not zero, so it paints and is passed through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, StylePaintBorder,
    testing::Values(
        StyleBorderCase{"no_colour", std::nullopt, Edges<FixedLength>::all(fpx(1)), std::nullopt},
        StyleBorderCase{"transparent_colour", CLEAR_RED, Edges<FixedLength>::all(fpx(1)), std::nullopt},
        StyleBorderCase{"all_widths_zero", RED, Edges<FixedLength>::all(fpx(0)), std::nullopt},
        StyleBorderCase{"zero_rems_are_zero", RED, Edges<FixedLength>::all(frem(0)), std::nullopt},
        StyleBorderCase{"one_side", RED, {fpx(0), fpx(0), fpx(2), fpx(0)}, Edges<Pixels>{px(0), px(0), px(2), px(0)}},
        StyleBorderCase{
            "rems_converted", RED, {frem(0.1f), fpx(1), frem(0), frem(2)}, Edges<Pixels>{px(1), px(1), px(0), px(20)}},
        StyleBorderCase{"negative_width_counts",
                        RED,
                        {fpx(-1), fpx(0), fpx(0), fpx(0)},
                        Edges<Pixels>{px(-1), px(0), px(0), px(0)}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- Refinement ----

TEST(StyleRefine, SetMeansPresentAndLaterWins) {
    // Each set optional is applied in turn, so a later refinement overrides an earlier one for the
    // fields it sets.
    Style style;
    StyleRefinement first;
    first.flex_grow = 2.0f;
    first.display = Display::Flex;
    first.background = Fill(RED);
    first.opacity = 0.5f;
    StyleRefinement second;
    second.flex_grow = 0.0f;  // set to zero still overwrites
    second.background = Fill(BLUE);
    style.refine(first);
    style.refine(second);
    EXPECT_EQ(style.flex_grow, 0.0f);
    EXPECT_EQ(style.display, Display::Flex);  // absent in the second: kept
    EXPECT_EQ(style.background, Fill(BLUE));
    EXPECT_EQ(style.opacity, 0.5f);
    EXPECT_EQ(style.flex_shrink, 1.0f);  // never set: the default
    style.refine(StyleRefinement{});
    EXPECT_EQ(style.background, Fill(BLUE));
}

TEST(StyleRefine, CompositeFieldsPartByPart) {
    Style style;
    // Edges, Size and Corners fields refine one part at a time: each set part overwrites only that
    // part.
    StyleRefinement first;
    first.margin.left = Length(px(8));
    first.margin.top = Length(px(1));
    first.size.width = Length(px(100));
    first.corner_radii.top_left = fpx(4);
    first.gap.height = DefiniteLength(px(6));
    first.inset.right = Length(px(3));
    first.border_widths.bottom = fpx(2);
    first.padding.left = DefiniteLength::fraction(0.5f);
    StyleRefinement second;
    second.margin.top = Length(px(2));
    second.size.height = Length(px(50));
    style.refine(first);
    style.refine(second);

    // Top is 2 from the second refinement, left is 8 from the first, and the rest keep the default
    // 0.
    EXPECT_EQ(style.margin, (Edges<Length>{Length(px(2)), Length(px(0)), Length(px(0)), Length(px(8))}));
    EXPECT_EQ(style.size, (Size<Length>{Length(px(100)), Length(px(50))}));
    EXPECT_EQ(style.min_size, (Size<Length>{Length::auto_(), Length::auto_()}));
    EXPECT_EQ(style.corner_radii, (Corners<FixedLength>{fpx(4), fpx(0), fpx(0), fpx(0)}));
    // Size reads width then height; only the gap's height was set.
    EXPECT_EQ(style.gap, (Size<DefiniteLength>{DefiniteLength(px(0)), DefiniteLength(px(6))}));
    // Inset defaults to auto on every edge; only the right one was set.
    EXPECT_EQ(style.inset, (Edges<Length>{Length::auto_(), Length(px(3)), Length::auto_(), Length::auto_()}));
    EXPECT_EQ(style.border_widths, (Edges<FixedLength>{fpx(0), fpx(0), fpx(2), fpx(0)}));
    EXPECT_EQ(style.padding.left, DefiniteLength::fraction(0.5f));
    EXPECT_EQ(style.padding.right, DefiniteLength(px(0)));
}

TEST(StyleRefine, AShadowListReplacesTheWholeList) {
    Style style;
    StyleRefinement two;
    two.box_shadow = BoxShadows{{RED, {px(0), px(1)}, px(2), px(0), false}, {BLUE, {}, px(1), px(1), true}};
    style.refine(two);
    ASSERT_EQ(style.box_shadow.size(), 2u);

    style.refine(StyleRefinement{});  // not set: kept
    EXPECT_EQ(style.box_shadow.size(), 2u);

    StyleRefinement one;
    one.box_shadow = BoxShadows{{BLUE, {}, px(3), px(0), false}};
    style.refine(one);
    ASSERT_EQ(style.box_shadow.size(), 1u);
    EXPECT_EQ(style.box_shadow[0].blur_radius, px(3));

    StyleRefinement none;
    // An empty list still counts as set, so it clears the shadows.
    none.box_shadow = BoxShadows{};
    style.refine(none);
    EXPECT_TRUE(style.box_shadow.empty());
}

TEST(StyleRefine, TextMergesFieldByField) {
    Style style;
    StyleRefinement first;
    first.text.color = RED;
    // UnderlineStyle holds colour, thickness and a flag, and the whole record is one optional
    // field.
    first.text.underline = UnderlineStyle{RED, px(2), true};
    StyleRefinement second;
    second.text.font_size = fpx(20);
    second.text.underline = UnderlineStyle{std::nullopt, px(1), false};
    style.refine(first);
    style.refine(second);
    EXPECT_EQ(style.text.color, RED);
    EXPECT_EQ(style.text.font_size, fpx(20));
    // A record replaces the record: no colour survives from the first underline.
    EXPECT_EQ(style.text.underline, (UnderlineStyle{std::nullopt, px(1), false}));
    // style.text is a refinement, so a family that was never set stays empty.
    EXPECT_FALSE(style.text.font_family);
}

TEST(TextStyle, DefaultsAndRefinement) {
    TextStyle text;
    EXPECT_EQ(text.color, (Hsla{0, 0, 0, 1}));
    // A full TextStyle has a value in every field except the optional extras checked below.
    EXPECT_EQ(text.font_family, ".SystemUIFont");
    EXPECT_TRUE(text.font_features.entries().empty());
    EXPECT_FALSE(text.font_fallbacks);
    EXPECT_EQ(text.font_size, frem(1));
    EXPECT_EQ(text.line_height.kind, DefiniteLength::Kind::Fraction);
    // The line height is compared bit for bit, so the default fraction must match exactly.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(text.line_height.value), 0x3FCF1BBDu);
    EXPECT_EQ(text.font_weight, 400.0f);
    EXPECT_EQ(text.font_style, FontStyle::Normal);
    EXPECT_EQ(text.white_space, WhiteSpace::Normal);
    EXPECT_EQ(text.text_align, TextAlign::Left);
    EXPECT_FALSE(text.line_clamp || text.text_overflow || text.underline || text.strikethrough ||
                 text.background_color);

    TextStyleRefinement first;
    first.font_family = SharedText("Noto Serif");
    first.strikethrough = StrikethroughStyle{BLUE, px(1)};
    first.line_clamp = 3;
    TextStyleRefinement second;
    second.font_weight = 700.0f;
    second.strikethrough = StrikethroughStyle{std::nullopt, px(2)};
    second.text_overflow = TextOverflow{TextOverflow::Kind::TruncateMiddle, "…"};
    // Merging one refinement into another keeps the first one's set fields unless the second also
    // sets them; the strikethrough record is replaced whole.
    first.refine(second);  // refinement onto refinement
    EXPECT_EQ(first.font_family, SharedText("Noto Serif"));
    EXPECT_EQ(first.font_weight, 700.0f);
    EXPECT_EQ(first.strikethrough, (StrikethroughStyle{std::nullopt, px(2)}));
    EXPECT_FALSE(first.is_empty());
    EXPECT_TRUE(TextStyleRefinement{}.is_empty());

    // Applying a refinement to a TextStyle overwrites only the fields the refinement holds.
    text.refine(first);
    EXPECT_EQ(text.font_family, "Noto Serif");
    EXPECT_EQ(text.font_weight, 700.0f);
    EXPECT_EQ(text.line_clamp, 3u);
    EXPECT_EQ(text.text_overflow, (TextOverflow{TextOverflow::Kind::TruncateMiddle, "…"}));
    EXPECT_EQ(text.color, (Hsla{0, 0, 0, 1}));  // untouched
}

TEST(TextStyle, DecorationsCompareColoursByBits) {
    // Colours compare by their bits: lightness 0.0 and -0.0 are equal as floats yet unequal here.
    EXPECT_NE((UnderlineStyle{Hsla{0, 0, 0.0f, 1}, px(1), false}),
              (UnderlineStyle{Hsla{0, 0, -0.0f, 1}, px(1), false}));
    EXPECT_NE((UnderlineStyle{RED, px(1), false}), (UnderlineStyle{RED, px(1), true}));
    // A missing colour differs from a present one.
    EXPECT_NE((StrikethroughStyle{RED, px(1)}), (StrikethroughStyle{std::nullopt, px(1)}));
    EXPECT_EQ((StrikethroughStyle{RED, px(1)}), (StrikethroughStyle{RED, px(1)}));
}

TEST(TextStyle, SharedListsCompareByContent) {
    FontFeatures a({{"calt", 0}, {"liga", 1}});
    FontFeatures b({{"calt", 0}, {"liga", 1}});
    FontFeatures c({{"calt", 1}});
    FontFeatures copy = a;
    // A copy shares the entry storage, while equality still compares the entries themselves.
    EXPECT_EQ(copy.entries().data(), a.entries().data());  // shared, not copied
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A default list equals one built from an empty vector.
    EXPECT_EQ(FontFeatures(), FontFeatures(std::vector<FontFeature>{}));
    EXPECT_EQ(FontFallbacks({"Noto Serif", "Helvetica"}), FontFallbacks({"Noto Serif", "Helvetica"}));
    EXPECT_NE(FontFallbacks({"Noto Serif"}), FontFallbacks({"Helvetica"}));
}

TEST(Style, Defaults) {
    Style style;
    EXPECT_EQ(style.display, Display::Block);
    EXPECT_EQ(style.visibility, Visibility::Visible);
    EXPECT_EQ(style.overflow, (Point<Overflow>{Overflow::Visible, Overflow::Visible}));
    EXPECT_EQ(style.position, Position::Relative);
    EXPECT_EQ(style.inset, Edges<Length>::all(Length::auto_()));
    EXPECT_EQ(style.size, (Size<Length>{Length::auto_(), Length::auto_()}));
    EXPECT_EQ(style.max_size, (Size<Length>{Length::auto_(), Length::auto_()}));
    EXPECT_EQ(style.margin, Edges<Length>::all(Length(px(0))));
    EXPECT_EQ(style.flex_basis, Length::auto_());
    EXPECT_EQ(style.flex_direction, FlexDirection::Row);
    EXPECT_EQ(style.flex_wrap, FlexWrap::NoWrap);
    EXPECT_EQ(style.flex_shrink, 1.0f);
    EXPECT_EQ(style.scrollbar_width, fpx(0));
    EXPECT_EQ(style.border_style, BorderStyle::Solid);
    // Optional fields start unset.
    EXPECT_FALSE(style.aspect_ratio || style.align_items || style.grid_columns || style.grid_location ||
                 style.background || style.border_color || style.mouse_cursor || style.opacity);
    EXPECT_TRUE(style.box_shadow.empty());
    // text is a refinement and starts with nothing set.
    EXPECT_TRUE(style.text.is_empty());
}

}  // namespace
}  // namespace lumo
