// The bridge to the layout engine: style conversion into device pixels, bounds snapped back
// into logical pixels, measured leaves, re-layout within a frame, stretching the root, and
// engine errors.

#include "lumo/foundation/layout_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace lumo {
namespace {

namespace fl = flex_layout;

// Minimal window: it supplies only the scale factor that the LayoutWindow concept asks for.
struct TestWindow {
    float scale = 1.0f;
    float scale_factor() const { return scale; }
};
// Empty app: the engine only hands it through to measure callbacks.
struct TestApp {};

using Engine = BasicLayoutEngine<TestWindow, TestApp>;
static_assert(LayoutWindow<TestWindow>);
// The window holds its engine in a slot it moves in and out of, and declares it while the
// window type is still incomplete.
static_assert(std::is_move_constructible_v<Engine> && std::is_move_assignable_v<Engine>);
// Taking sizeof forces the engine template to be instantiated with types that are never defined.
struct NotYetDefined;
static_assert(sizeof(BasicLayoutEngine<NotYetDefined, NotYetDefined>) > 0);

Bounds<Pixels> box(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

// The default display is Block, so flex rows must set it explicitly.
Style flex_row() {
    Style style;
    style.display = Display::Flex;
    return style;
}

Style sized(float width, float height) {
    Style style;
    style.size = {Length(px(width)), Length(px(height))};
    return style;
}

// Both axes are definite, in logical pixels.
Size<AvailableSpace> definite(float width, float height) {
    return {AvailableSpace::definite(px(width)), AvailableSpace::definite(px(height))};
}

// ---- Style conversion ----

struct LengthCase {
    // name becomes the gtest suffix through the generator lambda at the end of the instantiation.
    const char* name;
    Length length;
    float rem_size;
    float scale;
    fl::Dimension expected;
};

class LengthConversion : public testing::TestWithParam<LengthCase> {};

// Width and flex basis go through the same conversion. Pixels are multiplied by the scale, and
// rems by the rem size and then the scale. The product is rounded to a whole device pixel, with
// halves going toward zero. Fractions become unscaled percentages, and auto stays auto.
TEST_P(LengthConversion, LandsInDevicePixelsRoundedHalfTowardZero) {
    const LengthCase& c = GetParam();
    Style style;
    style.size.width = c.length;
    style.flex_basis = c.length;
    fl::Style out = to_layout_style(style, px(c.rem_size), c.scale);
    EXPECT_EQ(out.size.width, c.expected);
    EXPECT_EQ(out.flex_basis, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LayoutEngine, LengthConversion,
    testing::Values(
        // 20.5 device pixels round toward zero, 20.6 away from it.
        LengthCase{"HalfRoundsDown", Length(px(10.25f)), 16.0f, 2.0f, fl::Dimension::length(20.0f)},
        LengthCase{"AboveHalfRoundsUp", Length(px(10.3f)), 16.0f, 2.0f, fl::Dimension::length(21.0f)},
        LengthCase{"NegativeHalfTowardZero", Length(px(-2.5f)), 16.0f, 1.0f, fl::Dimension::length(-2.0f)},
        LengthCase{"WholePixelsScale", Length(px(7.0f)), 16.0f, 2.0f, fl::Dimension::length(14.0f)},
        LengthCase{"RemsTimesRemSizeAndScale", Length(rems(1.5f)), 16.0f, 2.0f, fl::Dimension::length(48.0f)},
        // 1.5 device pixels after the rem size, so toward zero.
        LengthCase{"RemsRoundedToo", Length(rems(0.1f)), 15.0f, 1.0f, fl::Dimension::length(1.0f)},
        LengthCase{"FractionUnscaled", Length(DefiniteLength::fraction(0.5f)), 16.0f, 2.0f,
                   fl::Dimension::percent(0.5f)},
        LengthCase{"AutoStaysAuto", Length::auto_(), 16.0f, 2.0f, fl::Dimension::auto_()}),
    [](const testing::TestParamInfo<LengthCase>& case_info) { return std::string(case_info.param.name); });

struct BorderCase {
    const char* name;
    FixedLength width;
    float scale;
    float expected;
};

class BorderConversion : public testing::TestWithParam<BorderCase> {};

// Border widths are scaled and rounded like lengths, but any width that is not ±0 is raised to at
// least one device pixel. Negative and NaN widths are included. At scale 1, 0.5 rounds toward zero
// to 0 and then becomes 1. At scale 2, 1.25 gives 2.5, which rounds to 2, and rems(0.125) gives
// 0.125 × 16 × 2 = 4.
TEST_P(BorderConversion, NonZeroIsAtLeastOneDevicePixel) {
    const BorderCase& c = GetParam();
    Style style;
    style.border_widths = Edges<FixedLength>::all(c.width);
    fl::Style out = to_layout_style(style, px(16.0f), c.scale);
    EXPECT_EQ(out.border, (fl::Rect<float>{c.expected, c.expected, c.expected, c.expected}));
}

INSTANTIATE_TEST_SUITE_P(
    LayoutEngine, BorderConversion,
    testing::Values(BorderCase{"ZeroStaysZero", FixedLength::px(px(0.0f)), 2.0f, 0.0f},
                    BorderCase{"NegativeZeroStaysZero", FixedLength::px(px(-0.0f)), 2.0f, 0.0f},
                    BorderCase{"ThinBecomesOne", FixedLength::px(px(0.3f)), 1.0f, 1.0f},
                    BorderCase{"HalfAtScaleOneIsStillOne", FixedLength::px(px(0.5f)), 1.0f, 1.0f},
                    BorderCase{"NegativeBecomesOne", FixedLength::px(px(-2.0f)), 2.0f, 1.0f},
                    BorderCase{"NanBecomesOne", FixedLength::px(px(std::numeric_limits<float>::quiet_NaN())), 1.0f,
                               1.0f},
                    BorderCase{"ScaledAndRounded", FixedLength::px(px(1.25f)), 2.0f, 2.0f},
                    BorderCase{"RemsConverted", FixedLength::rems(rems(0.125f)), 2.0f, 4.0f}),
    [](const testing::TestParamInfo<BorderCase>& case_info) { return std::string(case_info.param.name); });

// Every field at once, with distinct values per side, so a crossed edge or a dropped field
// shows.
TEST(LayoutEngine, StyleFieldsReachTheirEngineCounterparts) {
    // Every length here is converted at a rem size of 16 and a scale of 2.
    Style style;
    style.display = Display::Grid;
    style.position = Position::Absolute;
    style.overflow = {Overflow::Hidden, Overflow::Scroll};
    style.scrollbar_width = FixedLength::px(px(6.25f));
    style.aspect_ratio = 1.5f;
    // Lumo's edges run top, right, bottom, left. Top 1 px becomes 2, bottom is 25 %, and left
    // rems(0.5) becomes 0.5 × 16 × 2 = 16.
    style.inset = {Length(px(1.0f)), Length::auto_(), Length(DefiniteLength::fraction(0.25f)), Length(rems(0.5f))};
    style.size = {Length(px(10.0f)), Length::auto_()};
    style.min_size = {Length(px(2.0f)), Length(px(3.0f))};
    style.max_size = {Length::auto_(), Length(DefiniteLength::fraction(1.0f))};
    style.margin = {Length(px(1.0f)), Length(px(2.0f)), Length(px(3.0f)), Length::auto_()};
    style.padding = {DefiniteLength(px(4.0f)), DefiniteLength(px(5.0f)), DefiniteLength::fraction(0.1f),
                     DefiniteLength(rems(1.0f))};
    // The 0 px bottom border stays 0, while the other sides double: 2, 4 and 6.
    style.border_widths = {FixedLength::px(px(1.0f)), FixedLength::px(px(2.0f)), FixedLength::px(px(0.0f)),
                           FixedLength::px(px(3.0f))};
    style.gap = {DefiniteLength(px(7.0f)), DefiniteLength::fraction(0.05f)};
    style.align_items = AlignItems::Center;
    style.align_self = AlignSelf::Baseline;
    style.align_content = AlignContent::SpaceBetween;
    style.justify_content = JustifyContent::FlexEnd;
    style.flex_direction = FlexDirection::ColumnReverse;
    style.flex_wrap = FlexWrap::WrapReverse;
    style.flex_basis = Length(px(9.0f));
    style.flex_grow = 2.0f;
    style.flex_shrink = 0.0f;
    // Column and row templates are converted by a count plus a track kind.
    style.grid_columns = GridTemplate{3, GridTemplate::TrackKind::MinContent};
    style.grid_rows = GridTemplate{2, GridTemplate::TrackKind::MaxContent};
    style.grid_location = GridLocation{GridPlacement::at_line(2), GridPlacement::spanning(3),
                                       GridPlacement::at_line(-1), GridPlacement::auto_()};

    fl::Style expected;
    expected.display = fl::Display::Grid;
    expected.position = fl::Position::Absolute;
    expected.overflow = {fl::Overflow::Hidden, fl::Overflow::Scroll};
    expected.scrollbar_width = 12.0f;  // 12.5 toward zero
    expected.aspect_ratio = 1.5f;
    using LPA = fl::LengthPercentageAuto;
    using LP = fl::LengthPercentage;
    // The engine's edges are left, right, top, bottom.
    expected.inset = {LPA::length(16.0f), LPA::auto_(), LPA::length(2.0f), LPA::percent(0.25f)};
    expected.size = {LPA::length(20.0f), LPA::auto_()};
    expected.min_size = {LPA::length(4.0f), LPA::length(6.0f)};
    expected.max_size = {LPA::auto_(), LPA::percent(1.0f)};
    expected.margin = {LPA::auto_(), LPA::length(4.0f), LPA::length(2.0f), LPA::length(6.0f)};
    expected.padding = {LP::length(32.0f), LP::length(10.0f), LP::length(8.0f), LP::percent(0.1f)};
    expected.border = {6.0f, 4.0f, 2.0f, 0.0f};
    expected.gap = {LP::length(14.0f), LP::percent(0.05f)};
    expected.align_items = fl::AlignItems::Center;
    expected.align_self = fl::AlignSelf::Baseline;
    expected.align_content = fl::AlignContent::SpaceBetween;
    expected.justify_content = fl::JustifyContent::FlexEnd;
    expected.flex_direction = fl::FlexDirection::ColumnReverse;
    expected.flex_wrap = fl::FlexWrap::WrapReverse;
    expected.flex_basis = LPA::length(18.0f);
    expected.flex_grow = 2.0f;
    expected.flex_shrink = 0.0f;
    // MinContent sets the minimum sizing and keeps a fractional maximum. MaxContent instead sets
    // the maximum and uses a zero minimum.
    expected.grid_template_columns = {3, {fl::MinTrack::MinContent, fl::MaxTrack::Fraction}};
    expected.grid_template_rows = {2, {fl::MinTrack::Zero, fl::MaxTrack::MaxContent}};
    expected.grid_row = {fl::GridPlacement::at_line(2), fl::GridPlacement::spanning(3)};
    expected.grid_column = {fl::GridPlacement::at_line(-1), fl::GridPlacement::auto_()};

    EXPECT_EQ(to_layout_style(style, px(16.0f), 2.0f), expected);
}

// With nothing set, the grid templates are empty, placements are default and the alignment options
// are unset. Insets are auto, margins are zero lengths, and display is Block.
TEST(LayoutEngine, DefaultStyleLeavesGridAndAlignmentEmpty) {
    fl::Style out = to_layout_style(Style(), px(16.0f), 2.0f);
    EXPECT_EQ(out.grid_template_columns.count, 0u);
    EXPECT_EQ(out.grid_template_rows.count, 0u);
    EXPECT_EQ(out.grid_row, (fl::Line<fl::GridPlacement>{}));
    EXPECT_EQ(out.grid_column, (fl::Line<fl::GridPlacement>{}));
    EXPECT_FALSE(out.align_items || out.align_self || out.align_content || out.justify_content);
    EXPECT_TRUE(out.inset.left.is_auto() && out.inset.top.is_auto());
    EXPECT_EQ(out.margin.left, fl::LengthPercentageAuto::length(0.0f));
    EXPECT_EQ(out.display, fl::Display::Block);

    Style zero_tracks;
    // The Zero kind gives a zero minimum with a fractional maximum.
    zero_tracks.grid_columns = GridTemplate{4, GridTemplate::TrackKind::Zero};
    EXPECT_EQ(to_layout_style(zero_tracks, px(16.0f), 1.0f).grid_template_columns,
              (fl::GridTemplate{4, {fl::MinTrack::Zero, fl::MaxTrack::Fraction}}));
}

// ---- Bounds ----

// A 100 by 40 row with 4 px padding, 2 px gaps and three growing children: their edges fall
// on thirds of a pixel, so each edge is snapped on its own.
struct FlexTreeCase {
    // Expected child bounds in logical pixels at this scale.
    float scale;
    Bounds<Pixels> children[3];
};

class FlexTree : public testing::TestWithParam<FlexTreeCase> {};

// The children share 100 - 8 of padding - 4 of gaps = 88 px, or 29.33 each. Each edge is rounded
// to device pixels on its own, then divided back by the scale.
TEST_P(FlexTree, BoundsComeBackSnappedToDevicePixels) {
    const FlexTreeCase& c = GetParam();
    Engine engine;
    TestWindow window{c.scale};
    TestApp app;

    std::vector<LayoutId> children;
    for (int i = 0; i < 3; ++i) {
        Style child;
        child.flex_grow = 1.0f;
        // Children are requested before their parent because the parent takes their ids.
        children.push_back(engine.request_layout(child, px(16.0f), c.scale, {}));
    }
    Style root = flex_row();
    root.size = {Length(px(100.0f)), Length(px(40.0f))};
    root.padding = Edges<DefiniteLength>::all(DefiniteLength(px(4.0f)));
    root.gap = {DefiniteLength(px(2.0f)), DefiniteLength(px(0.0f))};
    LayoutId root_id = engine.request_layout(root, px(16.0f), c.scale, children);

    // compute_layout works in device pixels. layout_bounds divides the snapped result by the scale
    // it is given.
    engine.compute_layout(root_id, definite(800.0f, 600.0f), window, app);
    EXPECT_EQ(engine.layout_bounds(root_id, c.scale), box(0, 0, 100, 40));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(engine.layout_bounds(children[i], c.scale), c.children[i]) << "child " << i;
}

INSTANTIATE_TEST_SUITE_P(LayoutEngine, FlexTree,
                         testing::Values(
                             // Edges at 4, 33.33 | 35.33, 64.67 | 66.67, 96.
                             FlexTreeCase{1.0f, {box(4, 4, 29, 32), box(35, 4, 30, 32), box(67, 4, 29, 32)}},
                             // In device pixels: 8, 66.67 | 70.67, 129.33 | 133.33, 192.
                             FlexTreeCase{2.0f,
                                          {box(4, 4, 29.5f, 32), box(35.5f, 4, 29, 32), box(66.5f, 4, 29.5f, 32)}}),
                         [](const testing::TestParamInfo<FlexTreeCase>& case_info) {
                             // Test names become Scale1 and Scale2.
                             return "Scale" + std::to_string(static_cast<int>(case_info.param.scale));
                         });

// A box placed at a fraction of a 10 px parent's width. At 0.5 with width 1 the origin rounds
// toward zero to 0 and the far corner 1.5 to 1; at 0.6 they round to 1 and 2. At 0.6 with
// width 1.8 the far corner 2.4 rounds to 2, so the width is 1 where rounding the size alone
// would give 2.
TEST(LayoutEngine, OriginAndFarCornerAreRoundedSeparately) {
    struct Case {
        float left, width;  // fractions of the parent
        Bounds<Pixels> expected;
    };
    const Case cases[] = {
        {0.05f, 0.1f, box(0, 0, 1, 1)},  {0.06f, 0.1f, box(1, 0, 1, 1)},  {0.25f, 0.1f, box(2, 0, 1, 1)},
        {0.06f, 0.18f, box(1, 0, 1, 1)}, {0.04f, 0.12f, box(0, 0, 2, 1)},  // 0.4 .. 1.6
    };
    // Each case uses a fresh engine, so no node or cached bound carries over.
    for (const Case& c : cases) {
        Engine engine;
        TestWindow window;
        TestApp app;
        Style child;
        // The width is a fraction of the 10 px parent, so for example 0.18 gives 1.8 px.
        child.size = {Length(DefiniteLength::fraction(c.width)), Length(px(1.0f))};
        child.position = Position::Absolute;
        child.inset.left = Length(DefiniteLength::fraction(c.left));
        child.inset.top = Length(px(0.0f));
        LayoutId child_id = engine.request_layout(child, px(16.0f), 1.0f, {});
        LayoutId root = engine.request_layout(sized(10.0f, 10.0f), px(16.0f), 1.0f, {{child_id}});
        engine.compute_layout(root, definite(100.0f, 100.0f), window, app);
        EXPECT_EQ(engine.layout_bounds(child_id, 1.0f), c.expected) << "left " << c.left << " width " << c.width;
    }
}

// Nested boxes add their parents' unrounded origins: three nested 0.4 px offsets put the
// innermost box at 1.2 (so 1), where rounding each level's origin would give 0.
TEST(LayoutEngine, ChildrenAddTheirParentsUnroundedOrigin) {
    Engine engine;
    TestWindow window;
    TestApp app;
    LayoutId inner = engine.request_layout(sized(2.0f, 2.0f), px(16.0f), 1.0f, {});
    std::vector<LayoutId> chain{inner};
    // Each pass wraps the previous box in a 5 px absolute wrapper offset 0.4 px from its parent.
    // chain.back() is always the outermost box built so far.
    for (int level = 0; level < 3; ++level) {
        Style wrapper = sized(5.0f, 5.0f);
        wrapper.position = Position::Absolute;
        wrapper.inset.left = Length(DefiniteLength::fraction(0.08f));  // of a 5 px parent: 0.4
        wrapper.inset.top = Length(px(0.0f));
        LayoutId id = engine.request_layout(wrapper, px(16.0f), 1.0f, {{chain.back()}});
        chain.push_back(id);
    }
    LayoutId root = engine.request_layout(sized(5.0f, 5.0f), px(16.0f), 1.0f, {{chain.back()}});
    engine.compute_layout(root, definite(100.0f, 100.0f), window, app);

    // Asking for the innermost first fills every ancestor's entry on the way.
    EXPECT_EQ(engine.layout_bounds(inner, 1.0f), box(1, 0, 2, 2));
    EXPECT_EQ(engine.layout_bounds(chain[1], 1.0f), box(1, 0, 5, 5));  // 1.2 .. 6.2
    EXPECT_EQ(engine.layout_bounds(chain[2], 1.0f), box(1, 0, 5, 5));  // 0.8 .. 5.8
    EXPECT_EQ(engine.layout_bounds(chain[3], 1.0f), box(0, 0, 5, 5));  // 0.4 .. 5.4
}

// Laying the same root out again in one frame (the window measures, then lays out for a
// different space) must not hand out the first layout's cached bounds, down to the deepest
// node.
TEST(LayoutEngine, SameRootComputedTwiceGivesFreshBounds) {
    Engine engine;
    TestWindow window{2.0f};
    TestApp app;
    Style grow = flex_row();
    grow.flex_grow = 1.0f;
    LayoutId grandchild = engine.request_layout(grow, px(16.0f), 2.0f, {});
    LayoutId first = engine.request_layout(grow, px(16.0f), 2.0f, {{grandchild}});
    LayoutId second = engine.request_layout(grow, px(16.0f), 2.0f, {});
    Style row = flex_row();
    row.size.height = Length(px(10.0f));  // the width is auto: it fills the available width
    LayoutId root = engine.request_layout(row, px(16.0f), 2.0f, std::vector<LayoutId>{first, second});

    // At 100 px wide, the two growing children each take 50.
    engine.compute_layout(root, definite(100.0f, 50.0f), window, app);
    EXPECT_EQ(engine.layout_bounds(grandchild, 2.0f), box(0, 0, 50, 10));
    EXPECT_EQ(engine.layout_bounds(second, 2.0f), box(50, 0, 50, 10));

    // At 60 px they each take 30. The grandchild is read first, so a stale cached entry at the
    // deepest level would show there before its parent refreshes it.
    engine.compute_layout(root, definite(60.0f, 50.0f), window, app);
    EXPECT_EQ(engine.layout_bounds(grandchild, 2.0f), box(0, 0, 30, 10));
    EXPECT_EQ(engine.layout_bounds(first, 2.0f), box(0, 0, 30, 10));
    EXPECT_EQ(engine.layout_bounds(second, 2.0f), box(30, 0, 30, 10));
    EXPECT_EQ(engine.layout_bounds(root, 2.0f), box(0, 0, 60, 10));
}

// ---- Measured leaves ----

struct MeasureCase {
    // answer is what the callback returns; expected is the size after the engine's rounding.
    const char* name;
    float scale;
    Size<Pixels> answer;
    Size<Pixels> expected;
};

class MeasuredLeaf : public testing::TestWithParam<MeasureCase> {};

// The callback's answer is multiplied by the scale, rounded up to whole device pixels and divided
// back. Negative and NaN answers become 0. At scale 2, 10.1 becomes 20.2, rounds up to 21 and
// reads back as 10.5, while 7.25 becomes 14.5 → 15 → 7.5.
TEST_P(MeasuredLeaf, AnswerIsRoundedUpToDevicePixelsAndNeverNegative) {
    const MeasureCase& c = GetParam();
    Engine engine;
    TestWindow window{c.scale};
    TestApp app;
    int calls = 0;
    LayoutId leaf = engine.request_measured_layout(
        Style(), px(16.0f), c.scale,
        [&, answer = c.answer](Size<std::optional<Pixels>>, Size<AvailableSpace>, TestWindow& w, TestApp& a) {
            EXPECT_EQ(&w, &window);
            EXPECT_EQ(&a, &app);
            ++calls;
            return answer;
        });
    Style root = flex_row();
    // With no gap or padding, the sibling starts right where the leaf ends.
    root.align_items = AlignItems::Start;  // no stretching: the leaf keeps its measured height
    LayoutId sibling = engine.request_layout(sized(10.0f, 10.0f), px(16.0f), c.scale, {});
    LayoutId root_id = engine.request_layout(root, px(16.0f), c.scale, std::vector<LayoutId>{leaf, sibling});
    engine.compute_layout(root_id, definite(500.0f, 500.0f), window, app);

    EXPECT_GT(calls, 0);
    EXPECT_EQ(engine.layout_bounds(leaf, c.scale).size, c.expected);
    EXPECT_EQ(engine.layout_bounds(sibling, c.scale).origin.x, c.expected.width);
}

// Quiet NaN used for answers that have no size.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    LayoutEngine, MeasuredLeaf,
    testing::Values(MeasureCase{"NegativeIsZero", 1.0f, {px(-5.0f), px(12.0f)}, {px(0.0f), px(12.0f)}},
                    MeasureCase{"NanIsZero", 2.0f, {px(NOT_A_NUMBER), px(NOT_A_NUMBER)}, {px(0.0f), px(0.0f)}},
                    // 20.2 device pixels round up to 21.
                    MeasureCase{"RoundedUpAtScaleTwo", 2.0f, {px(10.1f), px(7.25f)}, {px(10.5f), px(7.5f)}},
                    MeasureCase{"RoundedUpAtScaleOne", 1.0f, {px(10.1f), px(7.0f)}, {px(11.0f), px(7.0f)}}),
    [](const testing::TestParamInfo<MeasureCase>& case_info) { return std::string(case_info.param.name); });

// The callback speaks logical pixels: what the engine knows and offers in device pixels
// reaches it divided by the scale factor.
TEST(LayoutEngine, MeasureCallbackReceivesLogicalPixels) {
    // The engine knows the leaf's 30 px width as 60 device pixels and must pass it back as 30. Any
    // definite available width must fit inside the 120 px root.
    Engine engine;
    TestWindow window{2.0f};
    TestApp app;
    std::vector<Size<std::optional<Pixels>>> known;
    std::vector<Size<AvailableSpace>> available;
    Style leaf_style;
    leaf_style.size.width = Length(px(30.0f));
    LayoutId leaf = engine.request_measured_layout(
        leaf_style, px(16.0f), 2.0f, [&](Size<std::optional<Pixels>> k, Size<AvailableSpace> a, TestWindow&, TestApp&) {
            known.push_back(k);
            available.push_back(a);
            return Size<Pixels>{px(30.0f), px(8.0f)};
        });
    Style root = sized(120.0f, 50.0f);
    root.display = Display::Flex;
    root.flex_direction = FlexDirection::Column;
    root.align_items = AlignItems::Start;
    LayoutId root_id = engine.request_layout(root, px(16.0f), 2.0f, {{leaf}});
    engine.compute_layout(root_id, definite(800.0f, 600.0f), window, app);

    ASSERT_FALSE(known.empty());
    bool saw_width = false;
    for (const auto& k : known)
        if (k.width) {
            EXPECT_EQ(*k.width, px(30.0f));
            saw_width = true;
        }
    EXPECT_TRUE(saw_width);
    for (const auto& a : available) {
        if (a.width.is_definite()) {
            EXPECT_LE(a.width.value, px(120.0f));
        }
    }
    EXPECT_EQ(engine.layout_bounds(leaf, 2.0f), box(0, 0, 30, 8));
}

// A plain leaf with no children and no callback has nothing to size it, so it comes out 0 × 0 even
// under max-content space.
TEST(LayoutEngine, LeafWithoutCallbackMeasuresNothing) {
    Engine engine;
    TestWindow window;
    TestApp app;
    LayoutId leaf = engine.request_layout(Style(), px(16.0f), 1.0f, {});
    Style root = flex_row();
    root.align_items = AlignItems::Start;
    LayoutId root_id = engine.request_layout(root, px(16.0f), 1.0f, {{leaf}});
    engine.compute_layout(root_id, {AvailableSpace::max_content(), AvailableSpace::max_content()}, window, app);
    EXPECT_EQ(engine.layout_bounds(leaf, 1.0f), box(0, 0, 0, 0));
}

// ---- Stretching the root ----

TEST(LayoutEngine, StretchFillsOnlyAutoDimensions) {
    struct Case {
        const char* name;
        Length width, height;
        Size<Pixels> expected;
    };
    const Case cases[] = {
        // 100.25 x 2 = 200.5 device pixels, toward zero: 200.
        {"BothAuto", Length::auto_(), Length::auto_(), {px(100.0f), px(60.0f)}},
        {"WidthSet", Length(px(40.0f)), Length::auto_(), {px(40.0f), px(60.0f)}},
        {"HeightSet", Length::auto_(), Length(px(30.0f)), {px(100.0f), px(30.0f)}},
        {"NeitherAuto", Length(px(40.0f)), Length(px(30.0f)), {px(40.0f), px(30.0f)}},
    };
    for (const Case& c : cases) {
        Engine engine;
        TestWindow window{2.0f};
        TestApp app;
        Style style;
        style.size = {c.width, c.height};
        LayoutId root = engine.request_layout(style, px(16.0f), 2.0f, {});
        // Only dimensions whose Length is auto take the stretch size. That size is rounded like
        // any length: 100.25 × 2 = 200.5, which rounds toward zero to 200 device pixels, or 100
        // logical.
        engine.stretch_auto_size_to_fill(root, {px(100.25f), px(60.0f)}, 2.0f);
        engine.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}, window, app);
        EXPECT_EQ(engine.layout_bounds(root, 2.0f).size, c.expected) << c.name;
    }
}

// Stretching a node that was already laid out takes effect on the next compute_layout: 0 × 0
// first, then 80 × 30.
TEST(LayoutEngine, StretchAfterLayoutRelaysOutTheNode) {
    Engine engine;
    TestWindow window;
    TestApp app;
    LayoutId root = engine.request_layout(Style(), px(16.0f), 1.0f, {});
    engine.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}, window, app);
    EXPECT_EQ(engine.layout_bounds(root, 1.0f).size, (Size<Pixels>{px(0.0f), px(0.0f)}));

    engine.stretch_auto_size_to_fill(root, {px(80.0f), px(30.0f)}, 1.0f);
    engine.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}, window, app);
    EXPECT_EQ(engine.layout_bounds(root, 1.0f).size, (Size<Pixels>{px(80.0f), px(30.0f)}));
}

// ---- Clearing and engine errors ----

TEST(LayoutEngine, ClearStartsAnEmptyFrame) {
    // clear() drops every node. The id handed out afterwards differs from the cleared one.
    Engine engine;
    TestWindow window;
    TestApp app;
    LayoutId first = engine.request_layout(sized(10.0f, 10.0f), px(16.0f), 1.0f, {});
    engine.compute_layout(first, definite(100.0f, 100.0f), window, app);
    EXPECT_EQ(engine.layout_bounds(first, 1.0f), box(0, 0, 10, 10));

    engine.clear();
    LayoutId second = engine.request_layout(sized(20.0f, 5.0f), px(16.0f), 1.0f, {});
    EXPECT_NE(second, first);
    engine.compute_layout(second, definite(100.0f, 100.0f), window, app);
    EXPECT_EQ(engine.layout_bounds(second, 1.0f), box(0, 0, 20, 5));
}

// Each block runs in a child process and must abort with this message followed by a location line.
// The blocks cover a cleared id, the same child listed twice under one parent, one child given to
// two parents, and an id that was never issued.
TEST(LayoutEngineDeathTest, EngineErrorsStopTheThread) {
    constexpr const char* MESSAGE = "^layout engine errors are avoided by construction\n    at ";
    EXPECT_DEATH(
        {
            Engine engine;
            LayoutId stale = engine.request_layout(Style(), px(16.0f), 1.0f, {});
            engine.clear();
            engine.layout_bounds(stale, 1.0f);
        },
        MESSAGE);
    EXPECT_DEATH(
        {
            Engine engine;
            LayoutId child = engine.request_layout(Style(), px(16.0f), 1.0f, {});
            engine.request_layout(Style(), px(16.0f), 1.0f, std::vector<LayoutId>{child, child});
        },
        MESSAGE);
    EXPECT_DEATH(
        {
            Engine engine;
            LayoutId child = engine.request_layout(Style(), px(16.0f), 1.0f, {});
            engine.request_layout(Style(), px(16.0f), 1.0f, {{child}});
            engine.request_layout(Style(), px(16.0f), 1.0f, {{child}});
        },
        MESSAGE);
    EXPECT_DEATH(
        {
            Engine engine;
            TestWindow window;
            TestApp app;
            engine.compute_layout(LayoutId{12345}, definite(10.0f, 10.0f), window, app);
        },
        MESSAGE);
}

}  // namespace
}  // namespace lumo
