// A style value that is not finite (an application's arithmetic gone wrong) counts as the
// property's initial value, and a layout always ends. Each case runs in a child process with an
// alarm, so a layout that never ends fails the test instead of hanging the suite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "flex_layout/tree.hpp"

namespace flex_layout {
namespace {

constexpr float INF_VALUE = std::numeric_limits<float>::infinity();
constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
// Only a guard against a layout that never ends: the trees are a handful of boxes.
constexpr unsigned HANG_GUARD_SECONDS = 60;

// The parts of the tree a case spoils.
struct SampleBoxes {
    Style root, container, first, middle, last;
};

// A wrapping row of three leaves inside a column root, the middle leaf 40 x 30 and growing.
SampleBoxes sample_boxes() {
    SampleBoxes boxes;
    boxes.root.display = Display::Flex;
    boxes.root.flex_direction = FlexDirection::Column;
    boxes.container.display = Display::Flex;
    boxes.container.flex_wrap = FlexWrap::Wrap;
    boxes.container.gap = {LengthPercentage::length(4), LengthPercentage::length(4)};
    boxes.first.size = {Dimension::length(100), Dimension::length(20)};
    boxes.middle.size = {Dimension::length(40), Dimension::length(30)};
    boxes.middle.flex_grow = 1;
    boxes.last.size = {Dimension::length(60), Dimension::length(10)};
    return boxes;
}

std::vector<Layout> lay_out_boxes(const SampleBoxes& boxes, Size<AvailableSpace> space) {
    LayoutTree<int> tree;
    tree.set_rounding(false);
    const NodeId first = tree.new_leaf(boxes.first);
    const NodeId middle = tree.new_leaf(boxes.middle);
    const NodeId last = tree.new_leaf(boxes.last);
    const NodeId container = tree.new_with_children(boxes.container, {first, middle, last}).value();
    const NodeId root = tree.new_with_children(boxes.root, {container}).value();
    if (!tree.compute_layout(root, space))
        return {};
    std::vector<Layout> layouts;
    for (NodeId id : {root, container, first, middle, last})
        layouts.push_back(tree.layout(id).value());
    return layouts;
}

constexpr Size<AvailableSpace> SAMPLE_ROOM{AvailableSpace::definite(800), AvailableSpace::definite(600)};

bool finite_and_not_negative(const std::vector<Layout>& layouts) {
    for (const Layout& layout : layouts)
        if (!std::isfinite(layout.location.x) || !std::isfinite(layout.location.y) ||
            !std::isfinite(layout.size.width) || !std::isfinite(layout.size.height) || layout.size.width < 0 ||
            layout.size.height < 0)
            return false;
    return true;
}

struct NonFiniteCase {
    const char* name;
    std::function<void(SampleBoxes&)> spoil;    // sets a value that is not finite
    std::function<void(SampleBoxes&)> initial;  // sets that property to its initial value instead
};

void PrintTo(const NonFiniteCase& c, std::ostream* out) { *out << c.name; }

const NonFiniteCase CASES[] = {
    {"InfiniteWidth", [](SampleBoxes& b) { b.middle.size.width = Dimension::length(INF_VALUE); },
     [](SampleBoxes& b) { b.middle.size.width = Dimension::auto_(); }},
    {"NanFlexGrow", [](SampleBoxes& b) { b.middle.flex_grow = NAN_VALUE; },
     [](SampleBoxes& b) { b.middle.flex_grow = 0; }},
    {"NanGap", [](SampleBoxes& b) { b.container.gap.width = LengthPercentage::length(NAN_VALUE); },
     [](SampleBoxes& b) { b.container.gap.width = LengthPercentage::length(0); }},
    {"NanPercentGap", [](SampleBoxes& b) { b.container.gap.height = LengthPercentage::percent(NAN_VALUE); },
     [](SampleBoxes& b) { b.container.gap.height = LengthPercentage::length(0); }},
    {"InfiniteFlexShrink", [](SampleBoxes& b) { b.first.flex_shrink = INF_VALUE; },
     [](SampleBoxes& b) { b.first.flex_shrink = 1; }},
    {"NanFlexBasis", [](SampleBoxes& b) { b.last.flex_basis = Dimension::percent(NAN_VALUE); },
     [](SampleBoxes& b) { b.last.flex_basis = Dimension::auto_(); }},
    {"NegativeInfiniteMargin", [](SampleBoxes& b) { b.first.margin.left = LengthPercentageAuto::length(-INF_VALUE); },
     [](SampleBoxes& b) { b.first.margin.left = LengthPercentageAuto::length(0); }},
    {"InfinitePadding", [](SampleBoxes& b) { b.container.padding.top = LengthPercentage::length(INF_VALUE); },
     [](SampleBoxes& b) { b.container.padding.top = LengthPercentage::length(0); }},
    {"NanBorder", [](SampleBoxes& b) { b.container.border.left = NAN_VALUE; },
     [](SampleBoxes& b) { b.container.border.left = 0; }},
    {"InfiniteMinAndMaxHeight",
     [](SampleBoxes& b) {
         b.middle.min_size.height = Dimension::length(INF_VALUE);
         b.middle.max_size.height = Dimension::percent(NAN_VALUE);
     },
     [](SampleBoxes& b) {
         b.middle.min_size.height = Dimension::auto_();
         b.middle.max_size.height = Dimension::auto_();
     }},
    {"NanInset", [](SampleBoxes& b) { b.middle.inset.left = LengthPercentageAuto::length(NAN_VALUE); },
     [](SampleBoxes& b) { b.middle.inset.left = LengthPercentageAuto::auto_(); }},
    {"NanAspectRatio", [](SampleBoxes& b) { b.first.aspect_ratio = NAN_VALUE; },
     [](SampleBoxes& b) { b.first.aspect_ratio.reset(); }},
    {"InfiniteScrollbarWidth",
     [](SampleBoxes& b) {
         b.container.overflow = {Overflow::Scroll, Overflow::Scroll};
         b.container.scrollbar_width = INF_VALUE;
     },
     [](SampleBoxes& b) {
         b.container.overflow = {Overflow::Scroll, Overflow::Scroll};
         b.container.scrollbar_width = 0;
     }},
};

class NonFiniteStyleValue : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteStyleValue, CountsAsTheInitialValue) {
    // Forked without a new exec: the engine starts no thread, and a re-exec costs the whole
    // binary's start-up per case.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            alarm(HANG_GUARD_SECONDS);
            SampleBoxes spoiled = sample_boxes();
            GetParam().spoil(spoiled);
            SampleBoxes initial = sample_boxes();
            GetParam().initial(initial);
            const auto got = lay_out_boxes(spoiled, SAMPLE_ROOM);
            const bool same =
                !got.empty() && got == lay_out_boxes(initial, SAMPLE_ROOM) && finite_and_not_negative(got);
            std::_Exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Values, NonFiniteStyleValue, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<NonFiniteCase>& entry) {
                             return std::string(entry.param.name);
                         });

// An infinite room is no style value: the boxes may then be infinite, but the layout still
// ends (the flexing loop freezes at least one item a round, or stops after as many rounds as
// there are items).
TEST(NonFiniteRoom, InfiniteDefiniteRoomStillEnds) {
    // Forked without a new exec: the engine starts no thread, and a re-exec costs the whole
    // binary's start-up per case.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            alarm(HANG_GUARD_SECONDS);
            SampleBoxes boxes = sample_boxes();
            boxes.root.size.width = Dimension::percent(1);
            boxes.container.flex_wrap = FlexWrap::NoWrap;
            const auto got =
                lay_out_boxes(boxes, {AvailableSpace::definite(INF_VALUE), AvailableSpace::definite(INF_VALUE)});
            std::_Exit(got.empty() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Finite values are kept as given, also where together they pass the largest float (the
// tree asks for non-finite values through their sum) and beside a value that is not finite.
TEST(NonFiniteStyleValue, FiniteValuesAreKeptEvenWhenTheirSumOverflows) {
    constexpr float HUGE_VALUE = std::numeric_limits<float>::max();
    Style huge;
    huge.padding.left = LengthPercentage::length(HUGE_VALUE);
    huge.padding.right = LengthPercentage::length(HUGE_VALUE);
    huge.flex_grow = HUGE_VALUE;
    Style beside_nan = huge;
    beside_nan.flex_shrink = NAN_VALUE;

    LayoutTree<int> tree;
    const NodeId added = tree.new_leaf(huge);
    const NodeId restyled = tree.new_leaf(Style{});
    ASSERT_TRUE(tree.set_style(restyled, beside_nan));
    for (NodeId id : {added, restyled}) {
        const Style& kept = **tree.style(id);
        EXPECT_EQ(kept.padding.left.value, HUGE_VALUE);
        EXPECT_EQ(kept.padding.right.value, HUGE_VALUE);
        EXPECT_EQ(kept.flex_grow, HUGE_VALUE);
    }
    EXPECT_EQ((*tree.style(restyled))->flex_shrink, 1.0f);
}

}  // namespace
}  // namespace flex_layout
