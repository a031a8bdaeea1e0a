// The tree's operations: building, reading and replacing, errors, contexts, rounding, caches.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "flex_layout/tree.hpp"

namespace flex_layout {
namespace {

using Space = Size<AvailableSpace>;
constexpr Space SPACE{AvailableSpace::definite(800), AvailableSpace::definite(600)};

Style flex_row(float w, float h) {
    Style s;
    s.display = Display::Flex;
    s.size = {Dimension::length(w), Dimension::length(h)};
    return s;
}
Style grow(float g) {
    Style s;
    s.flex_grow = g;
    return s;
}

// Text-like content: `words` words of 10 x 10 that wrap at the width they are given.
struct Text {
    int words = 0;
    int* calls = nullptr;
};
Size<float> measure_text(Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId, Text* t,
                         const Style&) {
    if (!t)
        return {};
    if (t->calls)
        ++*t->calls;
    float max_w = 10.0f * static_cast<float>(t->words);
    float w = known.width                                                ? *known.width
              : available.width.kind == AvailableSpace::Kind::MinContent ? 10.0f
              : available.width.kind == AvailableSpace::Kind::MaxContent
                  ? max_w
                  : std::clamp(available.width.value, 10.0f, max_w);
    int per_line = std::max(1, static_cast<int>(w / 10.0f));
    int lines = (t->words + per_line - 1) / per_line;
    return {w, known.height.value_or(10.0f * static_cast<float>(lines))};
}

TEST(Tree, ChildrenParentAndStyleReadBack) {
    LayoutTree<int> tree(4);
    auto a = tree.new_leaf(grow(1));
    auto b = tree.new_leaf_with_context(grow(2), 7);
    auto root = tree.new_with_children(flex_row(300, 10), {a, b}).value();
    auto kids = tree.children(root).value();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0], a);
    EXPECT_EQ(kids[1], b);
    EXPECT_EQ(tree.parent(a).value().node, root);
    EXPECT_FALSE(tree.parent(root).value().node.has_value());
    EXPECT_EQ(tree.style(b).value()->flex_grow, 2.0f);
    EXPECT_EQ(*tree.context(b).value(), 7);
    EXPECT_EQ(tree.context(a).value(), nullptr);
    EXPECT_EQ(tree.node_count(), 3u);
}

// Another node's style, handed to a new node while the node store grows and moves: as given,
// and one whose values are read otherwise (a NaN, a `normal` align-items).
TEST(Tree, ANewNodeMayTakeAnotherNodesStyle) {
    Style odd = grow(2);
    odd.flex_shrink = std::numeric_limits<float>::quiet_NaN();
    odd.align_items = AlignItems::Normal;
    for (const Style& first : {grow(2), odd}) {
        LayoutTree<int> tree(1);
        NodeId last = tree.new_leaf(first);
        for (int i = 0; i < 40; ++i)
            last = tree.new_leaf(**tree.style(last));
        const Style& kept = **tree.style(last);
        EXPECT_EQ(kept.flex_grow, 2.0f);
        EXPECT_EQ(kept.flex_shrink, 1.0f);
        EXPECT_FALSE(kept.align_items.has_value());
    }
}

TEST(Tree, ReportsBadIdsAndChildLists) {
    LayoutTree<int> tree;
    auto a = tree.new_leaf({});
    auto b = tree.new_leaf({});
    auto p = tree.new_with_children({}, {a}).value();
    (void)p;
    EXPECT_EQ(tree.new_with_children({}, {a}).error(), LayoutError::ChildHasParent);
    EXPECT_EQ(tree.new_with_children({}, {b, b}).error(), LayoutError::DuplicateChild);
    EXPECT_EQ(tree.style(NodeId{12345}).error(), LayoutError::UnknownNode);
    // A failed creation adds no node, and leaves the children it named free.
    EXPECT_EQ(tree.node_count(), 3u);
    EXPECT_TRUE(tree.new_with_children({}, {b}).has_value());

    tree.clear();
    EXPECT_EQ(tree.node_count(), 0u);
    // Ids from before the clear name nothing, even once the slot is reused.
    auto c = tree.new_leaf({});
    EXPECT_NE(c, a);
    EXPECT_EQ(tree.layout(a).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.set_style(a, {}).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.mark_dirty(a).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.children(a).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.parent(a).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.compute_layout(a, SPACE).error(), LayoutError::UnknownNode);
    EXPECT_EQ(tree.context(a).error(), LayoutError::UnknownNode);
    EXPECT_TRUE(tree.layout(c).has_value());
    EXPECT_STREQ(describe(LayoutError::ChildHasParent), "the child already has a parent");
}

TEST(Tree, RoundingSnapsEdgesSoThatNeighboursStayAdjacent) {
    for (bool rounding : {true, false}) {
        LayoutTree<int> tree;
        tree.set_rounding(rounding);
        EXPECT_EQ(tree.rounding(), rounding);
        Style root = flex_row(100, 10);
        root.padding.left = LengthPercentage::length(0.4f);
        auto a = tree.new_leaf(grow(1));
        auto b = tree.new_leaf(grow(1));
        auto c = tree.new_leaf(grow(1));
        auto r = tree.new_with_children(root, {a, b, c}).value();
        ASSERT_TRUE(tree.compute_layout(r, SPACE));
        Layout la = tree.layout(a).value(), lb = tree.layout(b).value(), lc = tree.layout(c).value();
        if (rounding) {
            // Edges at 0.4, 33.6, 66.8 and 100 snap to 0, 34, 67 and 100.
            EXPECT_EQ(la.location.x, 0.0f);
            EXPECT_EQ(la.size.width, 34.0f);
            EXPECT_EQ(lb.location.x, 34.0f);
            EXPECT_EQ(lb.size.width, 33.0f);
            EXPECT_EQ(lc.location.x, 67.0f);
            EXPECT_EQ(lc.size.width, 33.0f);
        } else {
            EXPECT_FLOAT_EQ(la.location.x, 0.4f);
            EXPECT_FLOAT_EQ(lb.location.x, 0.4f + 99.6f / 3);
            EXPECT_FLOAT_EQ(lb.size.width, 99.6f / 3);
        }
        // The unrounded layout is always there.
        EXPECT_FLOAT_EQ(tree.unrounded_layout(b).value().size.width, 99.6f / 3);
    }
}

TEST(Tree, MeasureGetsContextAndContentBoxSizes) {
    LayoutTree<Text> tree;
    Style leaf;
    leaf.padding = {LengthPercentage::length(5), LengthPercentage::length(5), LengthPercentage::length(3),
                    LengthPercentage::length(3)};
    leaf.border = {1, 1, 1, 1};
    auto text = tree.new_leaf_with_context(leaf, Text{12});
    Style column = flex_row(112, 300);
    column.flex_direction = FlexDirection::Column;
    column.align_items = AlignItems::Stretch;
    auto root = tree.new_with_children(column, {text}).value();
    std::vector<Size<std::optional<float>>> knowns;
    auto measure = [&](Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId node, Text* t,
                       const Style& style) {
        EXPECT_EQ(node, text);
        EXPECT_EQ(style.border.left, 1.0f);
        knowns.push_back(known);
        return measure_text(known, available, node, t, style);
    };
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure));
    // Stretched to 112 wide: 100 for the content, so 10 words per line, two lines.
    ASSERT_FALSE(knowns.empty());
    for (auto& k : knowns)
        EXPECT_EQ(k.width.value_or(-1), 100.0f);
    Layout l = tree.layout(text).value();
    EXPECT_EQ(l.size.width, 112.0f);
    EXPECT_EQ(l.size.height, 20.0f + 6 + 2);
}

TEST(Tree, BadMeasuresCountAsZero) {
    LayoutTree<float> tree;
    tree.set_rounding(false);
    auto leaf = tree.new_leaf_with_context({}, 0.0f);
    Style s;
    s.display = Display::Flex;
    s.align_items = AlignItems::FlexStart;
    auto root = tree.new_with_children(s, {leaf}).value();
    for (float bad : {-5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        tree.mark_dirty(leaf).value();
        auto measure = [&](auto, auto, auto, float*, const Style&) { return Size<float>{bad, bad}; };
        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure));
        EXPECT_EQ(tree.layout(leaf).value().size, (Size<float>{0, 0}));
    }
}

// Nested flex containers measure their items under several constraints; memoisation keeps the
// count of measure calls from growing with the depth.
TEST(Tree, NestedFlexMeasuresEachLeafAFewTimes) {
    for (int depth : {2, 6, 12}) {
        LayoutTree<Text> tree;
        int calls = 0;
        auto node = tree.new_leaf_with_context({}, Text{30, &calls});
        for (int d = 0; d < depth; ++d) {
            Style s;
            s.display = Display::Flex;
            s.flex_direction = d % 2 ? FlexDirection::Column : FlexDirection::Row;
            s.flex_grow = 1;
            s.padding.left = LengthPercentage::length(1);
            node = tree.new_with_children(s, {node}).value();
        }
        auto root = tree.new_with_children(flex_row(200, 400), {node}).value();
        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
        EXPECT_LE(calls, 12) << "depth " << depth;
        EXPECT_GT(calls, 0);
    }
}

// The caches answer the questions a pass repeats: a fresh tree of alternating rows and columns
// of text computes each box and runs the flex algorithm on each container a few times at most,
// whatever its depth, and an unchanged tree computes nothing again.
TEST(Tree, FreshNestedFlexComputesEachBoxAFewTimes) {
    for (int depth : {2, 4, 6}) {
        LayoutTree<Text> tree;
        std::size_t containers = 0;
        auto build = [&](auto& self, int level) -> NodeId {
            if (level == depth)
                return tree.new_leaf_with_context({}, Text{3 + level});
            std::vector<NodeId> kids;
            for (int i = 0; i < 4; ++i)
                kids.push_back(self(self, level + 1));
            Style s;
            s.display = Display::Flex;
            s.flex_direction = level % 2 ? FlexDirection::Column : FlexDirection::Row;
            s.flex_grow = 1;
            s.gap = {LengthPercentage::length(2), LengthPercentage::length(2)};
            ++containers;
            return tree.new_with_children(s, kids).value();
        };
        auto root = build(build, 0);
        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
        const ComputeStats first = tree.last_stats();
        EXPECT_LE(first.computes, 4 * tree.node_count()) << "depth " << depth;
        EXPECT_LE(first.flex_runs, 4 * containers) << "depth " << depth;

        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
        EXPECT_EQ(tree.last_stats().computes, 0u) << "depth " << depth;
    }
}

TEST(Tree, CachesSurviveUntilTheStyleChangesOrTheNodeIsMarkedDirty) {
    LayoutTree<Text> tree;
    int calls = 0;
    Style flexible = grow(1);
    flexible.flex_basis = Dimension::length(0);
    auto text = tree.new_leaf_with_context(flexible, Text{30, &calls});
    auto side = tree.new_leaf(flex_row(50, 10));
    auto root = tree.new_with_children(flex_row(200, 100), {text, side}).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
    int first = calls;
    EXPECT_GT(first, 0);
    EXPECT_EQ(tree.layout(text).value().size.width, 150.0f);

    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
    EXPECT_EQ(calls, first) << "an unchanged tree is answered from its caches";

    tree.context(text).value()->words = 5;
    tree.mark_dirty(text).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
    EXPECT_GT(calls, first);

    // A style change on a sibling is seen too.
    tree.set_style(side, flex_row(120, 10)).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
    EXPECT_EQ(tree.layout(text).value().size.width, 80.0f);
    EXPECT_EQ(tree.layout(side).value().location.x, 80.0f);

    // A different available space is a different computation.
    Style auto_root = flex_row(0, 100);
    auto_root.size.width = Dimension::auto_();
    tree.set_style(root, auto_root).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, {AvailableSpace::definite(400), AvailableSpace::definite(100)},
                                                 measure_text));
    EXPECT_EQ(tree.layout(root).value().size.width, 400.0f);
    ASSERT_TRUE(tree.compute_layout_with_measure(root, {AvailableSpace::definite(300), AvailableSpace::definite(100)},
                                                 measure_text));
    EXPECT_EQ(tree.layout(root).value().size.width, 300.0f);
}

// Marking a leaf dirty without a change must give the boxes of a fresh tree: the caches kept
// by the nodes it does not touch must not answer for another question than theirs.
TEST(Tree, MarkingALeafDirtyLaysOutAsAFreshTree) {
    auto build = [](LayoutTree<int>& tree, std::vector<NodeId>& ids) {
        Style leaf;
        leaf.border = {2, 1, 0, 5};
        Style item;
        item.align_self = AlignItems::Baseline;
        item.flex_grow = 0.25f;
        Style row;
        row.display = Display::Flex;
        row.aspect_ratio = 16.0f / 9.0f;
        Style column;
        column.display = Display::Flex;
        column.flex_direction = FlexDirection::ColumnReverse;
        column.flex_wrap = FlexWrap::Wrap;
        auto l = tree.new_leaf(leaf);
        auto i = tree.new_with_children(item, {l}).value();
        auto r = tree.new_with_children(row, {i}).value();
        auto empty = tree.new_leaf(Style{});
        auto c = tree.new_with_children(column, {r, empty}).value();
        auto root = tree.new_with_children(Style{}, {c}).value();
        ids = {root, c, r, i, l, empty};
    };
    const Space space{AvailableSpace::max_content(), AvailableSpace::definite(100)};
    LayoutTree<int> fresh;
    std::vector<NodeId> f;
    build(fresh, f);
    fresh.set_rounding(false);
    ASSERT_TRUE(fresh.compute_layout(f[0], space));

    LayoutTree<int> tree;
    std::vector<NodeId> t;
    build(tree, t);
    tree.set_rounding(false);
    ASSERT_TRUE(tree.compute_layout(t[0], space));
    tree.mark_dirty(t[5]).value();
    ASSERT_TRUE(tree.compute_layout(t[0], space));
    for (std::size_t k = 0; k < t.size(); ++k)
        EXPECT_EQ(tree.layout(t[k]).value(), fresh.layout(f[k]).value()) << "box " << k;
}

TEST(Tree, AStyleChangeThatAddsOrDropsABoxOrSizesIsSeen) {
    // One leaf restyled in turn: what its box and own sizes resolve to follows each style.
    Style padded;
    padded.padding = {LengthPercentage::length(5), LengthPercentage::length(5), LengthPercentage::length(5),
                      LengthPercentage::length(5)};
    Style margined;
    margined.margin.left = LengthPercentageAuto::length(7);
    Style bordered;
    bordered.border = {3, 3, 0, 0};
    Style sized;
    sized.size.width = Dimension::length(40);
    Style scrolling;
    scrolling.overflow.y = Overflow::Scroll;
    scrolling.scrollbar_width = 12;
    struct Case {
        const char* name;
        Style style;
        float x, width;
    } cases[] = {
        {"padding", padded, 0, 10},    {"none", Style{}, 0, 0},    {"margin", margined, 7, 0},
        {"sized", sized, 0, 40},       {"border", bordered, 0, 6}, {"scrollbar", scrolling, 0, 12},
        {"none again", Style{}, 0, 0},
    };
    LayoutTree<int> tree;
    auto leaf = tree.new_leaf(padded);
    Style row = flex_row(200, 100);
    row.align_items = AlignItems::FlexStart;
    auto root = tree.new_with_children(row, {leaf}).value();
    for (const auto& c : cases) {
        tree.set_style(leaf, c.style).value();
        ASSERT_TRUE(tree.compute_layout(root, SPACE));
        EXPECT_EQ(tree.layout(leaf).value().location.x, c.x) << c.name;
        EXPECT_EQ(tree.layout(leaf).value().size.width, c.width) << c.name;
    }
}

// A column's width comes from its item's height when the item's ratio carries a percentage of
// it: restyling the item to or from such a ratio changes what the column's width depends on.
TEST(Tree, RestyledRatioItemChangesWhatAColumnsWidthFollows) {
    Style ratio_item;
    ratio_item.size.height = Dimension::percent(0.33f);
    ratio_item.aspect_ratio = 2.0f;
    Style plain_item;
    plain_item.size.height = Dimension::percent(0.33f);
    LayoutTree<int> tree;
    auto item = tree.new_leaf(plain_item);
    Style column;
    column.display = Display::Flex;
    column.flex_direction = FlexDirection::Column;
    column.size.height = Dimension::length(200);
    auto middle = tree.new_with_children(column, {item}).value();
    Style row = flex_row(400, 300);
    row.align_items = AlignItems::FlexStart;
    auto root = tree.new_with_children(row, {middle}).value();
    struct Step {
        const Style* style;
        float width;
    } steps[] = {{&plain_item, 0}, {&ratio_item, 132}, {&plain_item, 0}};
    for (const auto& step : steps) {
        tree.set_style(item, *step.style).value();
        ASSERT_TRUE(tree.compute_layout(root, SPACE));
        EXPECT_NEAR(tree.layout(middle).value().size.width, step.width, 0.01f);
    }
}

TEST(Tree, IntrinsicAvailableSpaceSizesTheRootToItsContent) {
    struct Case {
        AvailableSpace width;
        float expected;
    } cases[] = {
        {AvailableSpace::min_content(), 10 + 10},  // a single line: the sum of min-content sizes
        {AvailableSpace::max_content(), 70 + 40},
        {AvailableSpace::definite(95), 95},
    };
    for (auto c : cases) {
        LayoutTree<Text> tree;
        auto a = tree.new_leaf_with_context({}, Text{7});
        auto b = tree.new_leaf_with_context({}, Text{4});
        Style s;
        s.display = Display::Flex;
        s.position = Position::Absolute;  // not stretched to the available width
        auto root = tree.new_with_children(s, {a, b}).value();
        ASSERT_TRUE(tree.compute_layout_with_measure(root, {c.width, AvailableSpace::max_content()}, measure_text));
        EXPECT_EQ(tree.layout(root).value().size.width, c.expected);
    }
}

// A wrapping column of three 30 x 40 boxes: one line of 30 at an indefinite height, two at 100.
NodeId wrapping_column(LayoutTree<Text>& tree) {
    Style wrapping;
    wrapping.display = Display::Flex;
    wrapping.flex_direction = FlexDirection::Column;
    wrapping.flex_wrap = FlexWrap::Wrap;
    Style box;
    box.size = {Dimension::length(30), Dimension::length(40)};
    std::vector<NodeId> boxes;
    for (int i = 0; i < 3; ++i)
        boxes.push_back(tree.new_leaf(box));
    return tree.new_with_children(wrapping, boxes).value();
}

// A row sized by its content sums its items' contributions; an item whose width depends on the
// height the row settles for it (a wrapping column) is asked at that height.
TEST(Tree, ContentSizedRowAsksItsItemsAtTheHeightItSettles) {
    LayoutTree<Text> tree;
    auto column = wrapping_column(tree);
    Style row;
    row.display = Display::Flex;
    row.size.height = Dimension::length(100);
    row.padding.left = LengthPercentage::length(5);
    auto middle = tree.new_with_children(row, {column}).value();
    Style text_row;
    text_row.display = Display::Flex;
    text_row.margin.right = LengthPercentageAuto::length(3);
    Style spaced;
    spaced.margin.left = LengthPercentageAuto::length(2);
    auto words = tree.new_with_children(text_row, {tree.new_leaf_with_context(spaced, Text{7}),
                                                   tree.new_leaf_with_context({}, Text{4})})
                     .value();
    Style outer;
    outer.display = Display::Flex;
    outer.align_items = AlignItems::FlexStart;
    auto root = tree.new_with_children(outer, {middle, words}).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
    // 100 high, the column holds two boxes a line: two lines of 30.
    EXPECT_EQ(tree.layout(middle).value().size.width, 5 + 60);
    EXPECT_EQ(tree.layout(column).value().size.width, 60);
    // Plain text items: their max-content widths and margins.
    EXPECT_EQ(tree.layout(words).value().size.width, 2 + 70 + 40);
    EXPECT_EQ(tree.layout(words).value().location.x, 65);
}

// A row flexed again at the width of its height query: an item whose width depends on the
// row's height (a wrapping column stretched to it, alone or inside a row) is sized anew once
// that height is definite. Inside a single-line column it is not stretched, and keeps one line.
TEST(Tree, RowFlexedToAHeightSizesItsItemsAtIt) {
    enum class Around { Nothing, Row, Column };
    struct Case {
        Around around;
        float width;
    } cases[] = {{Around::Nothing, 60}, {Around::Row, 60}, {Around::Column, 30}};
    for (auto [around, width] : cases) {
        SCOPED_TRACE(static_cast<int>(around));
        LayoutTree<Text> tree;
        auto column = wrapping_column(tree);
        auto item = column;
        if (around != Around::Nothing) {
            Style s;
            s.display = Display::Flex;
            s.flex_direction = around == Around::Row ? FlexDirection::Row : FlexDirection::Column;
            item = tree.new_with_children(s, {column}).value();
        }
        auto text = tree.new_leaf_with_context({}, Text{3});
        Style row;
        row.display = Display::Flex;
        row.min_size.height = Dimension::length(0);  // shrinks below its content's 120
        auto middle = tree.new_with_children(row, {item, text}).value();
        Style outer;
        outer.display = Display::Flex;
        outer.flex_direction = FlexDirection::Column;
        outer.size = {Dimension::length(200), Dimension::length(100)};
        auto root = tree.new_with_children(outer, {middle}).value();
        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
        // Shrunk to 100, the row stretches the column to 100: two boxes a line, two lines of 30.
        EXPECT_EQ(tree.layout(middle).value().size.height, 100);
        EXPECT_EQ(tree.layout(column).value().size.width, width);
        EXPECT_EQ(tree.layout(text).value().location.x, width);
        EXPECT_EQ(tree.layout(text).value().size.width, 30);
    }
}

// A grid leaf's measure is offered the height its row offers: a row laid out again at the
// width of its height query, now with a height to offer, asks it again.
TEST(Tree, RowWithAHeightToOfferMeasuresAGridLeafAgain) {
    auto offered = [](Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId, Text*, const Style&) {
        return Size<float>{known.width.value_or(available.height.is_definite() ? 50.0f : 20.0f),
                           known.height.value_or(10.0f)};
    };
    LayoutTree<Text> tree;
    Style grid;
    grid.display = Display::Grid;
    auto leaf = tree.new_leaf_with_context(grid, Text{});
    Style row;
    row.display = Display::Flex;
    auto middle = tree.new_with_children(row, {leaf}).value();
    Style outer;
    outer.display = Display::Flex;
    outer.flex_direction = FlexDirection::Column;
    auto root = tree.new_with_children(outer, {middle}).value();
    ASSERT_TRUE(tree.compute_layout_with_measure(root, {AvailableSpace::definite(300), AvailableSpace::max_content()},
                                                 offered));
    EXPECT_EQ(tree.layout(leaf).value().size.width, 50);
}

TEST(Tree, ScrollingAxisReservesItsScrollbar) {
    LayoutTree<int> tree;
    Style s = flex_row(200, 100);
    s.overflow = {Overflow::Hidden, Overflow::Scroll};
    s.scrollbar_width = 12;
    auto child = tree.new_leaf(grow(1));
    auto root = tree.new_with_children(s, {child}).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(child).value().size, (Size<float>{188, 100}));
    s.overflow = {Overflow::Scroll, Overflow::Visible};
    tree.set_style(root, s).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(child).value().size, (Size<float>{200, 88}));
}

// An explicit normal align-self stretches an item in flow whatever its container's align-items,
// also when a restyle makes it so; on an absolute box it is kept, and keeps it at its top inset
// however far it overflows (stretch would keep it inside the container).
TEST(Tree, NormalAlignSelfStretchesInFlowAndStaysAtTheTopInsetWhenAbsolute) {
    LayoutTree<int> tree;
    Style container = flex_row(200, 100);
    container.align_items = AlignItems::Center;
    Style normal;
    normal.align_self = AlignSelf::Normal;
    Style absolute = normal;
    absolute.position = Position::Absolute;
    absolute.size = {Dimension::length(10), Dimension::length(150)};
    absolute.inset.top = LengthPercentageAuto::length(30);
    absolute.inset.bottom = LengthPercentageAuto::length(30);
    auto item = tree.new_leaf(Style{});
    auto overflowing = tree.new_leaf(absolute);
    auto root = tree.new_with_children(container, {item, overflowing}).value();
    tree.set_style(item, normal).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(item).value().size.height, 100.0f);
    EXPECT_EQ(tree.style(item).value()->align_self, AlignSelf::Stretch);
    EXPECT_EQ(tree.layout(overflowing).value().location.y, 30.0f);
    absolute.align_self = AlignSelf::Stretch;
    tree.set_style(overflowing, absolute).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(overflowing).value().location.y, 0.0f);
}

// Baselines are not known (the measure callback gives none): baseline alignment is flex-start.
// Boxes without content have their baseline at their bottom edge.
TEST(Tree, BaselineAlignsBoxesWithoutContentByTheirBottoms) {
    LayoutTree<int> tree;
    Style s = flex_row(200, 100);
    s.align_items = AlignItems::Baseline;
    auto a = tree.new_leaf(flex_row(10, 30));
    auto b = tree.new_leaf(flex_row(10, 50));
    auto root = tree.new_with_children(s, {a, b}).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(a).value().location.y, 20.0f);
    EXPECT_EQ(tree.layout(b).value().location.y, 0.0f);
}

TEST(Tree, HiddenRootAndSubtreeHaveNoSize) {
    LayoutTree<int> tree;
    Style hidden = flex_row(100, 100);
    hidden.display = Display::None;
    auto leaf = tree.new_leaf(flex_row(10, 10));
    auto root = tree.new_with_children(hidden, {leaf}).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    EXPECT_EQ(tree.layout(root).value(), Layout{});
    EXPECT_EQ(tree.layout(leaf).value(), Layout{});
}

// Hiding a node, laying out, and showing it again gives the boxes of a fresh tree: the nodes
// under it kept their caches while hidden, and the last layout they hold must not answer for
// boxes that were zeroed (whatever lays the panel out: a flex, block or grid container).
TEST(Tree, SubtreeHiddenAndShownAgainLaysOutAsAFreshTree) {
    struct Case {
        const char* name;
        Display root_display;
    };
    for (const Case& c : {Case{"flex", Display::Flex}, Case{"block", Display::Block}, Case{"grid", Display::Grid}}) {
        SCOPED_TRACE(c.name);
        Style root_style = flex_row(300, 200);
        root_style.display = c.root_display;
        Style panel;
        panel.display = Display::Flex;
        auto build = [&](LayoutTree<int>& tree) {
            auto leaf = tree.new_leaf(flex_row(40, 20));
            auto row = tree.new_with_children(panel, {leaf}).value();
            auto panel_id = tree.new_with_children(panel, {row}).value();
            auto root = tree.new_with_children(root_style, {panel_id}).value();
            return std::vector<NodeId>{root, panel_id, row, leaf};
        };
        LayoutTree<int> fresh;
        const auto f = build(fresh);
        ASSERT_TRUE(fresh.compute_layout(f[0], SPACE));
        ASSERT_EQ(fresh.layout(f[3]).value().size, (Size<float>{40, 20}));

        LayoutTree<int> tree;
        const auto t = build(tree);
        ASSERT_TRUE(tree.compute_layout(t[0], SPACE));
        Style hidden = panel;
        hidden.display = Display::None;
        tree.set_style(t[1], hidden).value();
        ASSERT_TRUE(tree.compute_layout(t[0], SPACE));
        for (std::size_t k = 1; k < t.size(); ++k)
            EXPECT_EQ(tree.layout(t[k]).value(), Layout{}) << "hidden box " << k;
        tree.set_style(t[1], panel).value();
        ASSERT_TRUE(tree.compute_layout(t[0], SPACE));
        for (std::size_t k = 0; k < t.size(); ++k)
            EXPECT_EQ(tree.layout(t[k]).value(), fresh.layout(f[k]).value()) << "box " << k;
    }
}

}  // namespace
}  // namespace flex_layout

namespace flex_layout {
namespace {

Style grid_of(std::uint16_t columns, float width) {
    Style s;
    s.display = Display::Grid;
    s.grid_template_columns = {columns, {MinTrack::Zero, MaxTrack::Fraction}};
    s.size.width = Dimension::length(width);
    return s;
}

// Items locked to a full row overflow into implicit columns after the explicit grid.
TEST(Grid, RowLockedItemsOverflowIntoImplicitColumns) {
    LayoutTree<int> tree;
    tree.set_rounding(false);
    std::vector<NodeId> kids;
    for (int i = 0; i < 3; ++i) {
        Style s;
        s.grid_row = {GridPlacement::at_line(1), GridPlacement::auto_()};
        s.size.height = Dimension::length(10);
        kids.push_back(tree.new_leaf(s));
    }
    auto root = tree.new_with_children(grid_of(2, 200), kids).value();
    ASSERT_TRUE(tree.compute_layout(root, SPACE));
    // Two 1fr columns take the whole width; the third item sits in an empty auto column at the end.
    EXPECT_EQ(tree.layout(kids[0]).value().location, (Point<float>{0, 0}));
    EXPECT_EQ(tree.layout(kids[1]).value().location, (Point<float>{100, 0}));
    EXPECT_EQ(tree.layout(kids[2]).value().location, (Point<float>{200, 0}));
    EXPECT_EQ(tree.layout(kids[2]).value().size.width, 0.0f);
}

// Stray lines, spans and repeat counts are held to a bounded number of tracks.
TEST(Grid, HugeLinesAndSpansStayBounded) {
    struct Case {
        Line<GridPlacement> column;
        std::uint16_t repeat;
    } cases[] = {
        {{GridPlacement::spanning(65535), GridPlacement::auto_()}, 2},
        {{GridPlacement::at_line(32767), GridPlacement::auto_()}, 2},
        {{GridPlacement::at_line(-32768), GridPlacement::at_line(32767)}, 2},
        {{GridPlacement::auto_(), GridPlacement::auto_()}, 65535},
    };
    for (auto& c : cases) {
        LayoutTree<int> tree;
        Style item;
        item.grid_column = c.column;
        item.size.height = Dimension::length(10);
        auto leaf = tree.new_leaf(item);
        auto root = tree.new_with_children(grid_of(c.repeat, 300), {leaf}).value();
        ASSERT_TRUE(tree.compute_layout(root, SPACE));
        EXPECT_EQ(tree.layout(root).value().size.width, 300.0f);
        EXPECT_EQ(tree.layout(leaf).value().size.height, 10.0f);
    }
}

// A grid asks each text item only what its tracks need: its height at its width, and the
// content width a column's size follows. A fraction over a fixed minimum shares the width out
// and asks for none (an item's min-content there was once measured for nothing).
TEST(Grid, TextItemsAreMeasuredOnlyForWhatTheirColumnsAsk) {
    struct Case {
        const char* columns;
        TrackSizing track;
        int measures_per_item;
    } cases[] = {
        {"minmax(0, 1fr)", {MinTrack::Zero, MaxTrack::Fraction}, 1},
        {"minmax(min-content, 1fr)", {MinTrack::MinContent, MaxTrack::Fraction}, 2},
        {"minmax(0, max-content)", {MinTrack::Zero, MaxTrack::MaxContent}, 2},
    };
    for (auto& c : cases) {
        LayoutTree<Text> tree;
        int calls = 0;
        std::vector<NodeId> items;
        for (int i = 0; i < 12; ++i)
            items.push_back(tree.new_leaf_with_context({}, Text{1 + i % 5, &calls}));
        Style grid;
        grid.display = Display::Grid;
        grid.grid_template_columns = {4, c.track};
        auto root = tree.new_with_children(grid, items).value();
        ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure_text));
        EXPECT_EQ(calls, 12 * c.measures_per_item) << c.columns;
        EXPECT_GT(tree.layout(items[11]).value().size.height, 0.0f) << c.columns;
    }
}

}  // namespace
}  // namespace flex_layout

namespace flex_layout {
namespace {

// Contexts may be move-only, as a boxed callback is.
TEST(Tree, OwnsMoveOnlyContexts) {
    LayoutTree<std::unique_ptr<int>> tree(1);
    std::vector<NodeId> leaves;
    for (int i = 0; i < 40; ++i)
        leaves.push_back(tree.new_leaf_with_context({}, std::make_unique<int>(i)));
    auto root = tree.new_with_children({}, leaves).value();
    auto measure = [](Size<std::optional<float>>, Size<AvailableSpace>, NodeId, std::unique_ptr<int>* c, const Style&) {
        return Size<float>{1, static_cast<float>(**c)};
    };
    ASSERT_TRUE(tree.compute_layout_with_measure(root, SPACE, measure));
    EXPECT_EQ(**tree.context(leaves[39]).value(), 39);
    EXPECT_EQ(tree.layout(leaves[39]).value().location.y, 39.0f * 38.0f / 2.0f);
}

}  // namespace
}  // namespace flex_layout
