/*
 * Checks that BoundsTree::insert hands out a draw order one above the highest order among earlier
 * bounds that strictly overlap, and 1 when none do, until reset starts over. The tree files each
 * bounds in every grid cell it covers, with far-out and NaN coordinates clamped to border cells 0
 * and 127. Each cell lists its entries sorted by order, with equal orders kept in insertion order.
 * Fixed cases pin edge rules and clamping, and a random test compares against a brute-force
 * definition.
 */
#include "lumo/foundation/bounds_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Origin then size, so a negative width or height puts the far edge before the origin.
Bounds<ScaledPixels> rect(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}

// Entry i of expected is the order returned by the i-th insert into a fresh tree; name becomes the
// test's suffix.
struct OrderCase {
    const char* name;
    std::vector<Bounds<ScaledPixels>> inserted;
    std::vector<DrawOrder> expected;
};

class BoundsTreeOrders : public testing::TestWithParam<OrderCase> {};

TEST_P(BoundsTreeOrders, HandsOutOneAboveTheHighestOverlap) {
    BoundsTree tree;
    std::vector<DrawOrder> orders;
    for (const auto& bounds : GetParam().inserted)
        orders.push_back(tree.insert(bounds));
    EXPECT_EQ(orders, GetParam().expected);
}

// Overlap is strict: bounds ending at 100 and bounds starting at 100 share an order, while a start
// at 99.5 overlaps and goes one higher. In the far_left case, -500..-400 and -450..-350 overlap
// and take 1 and 2, but 0..10 lands in the same clamped column without overlapping either, so it
// gets 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundsTreeOrders,
    testing::Values(OrderCase{"disjoint_share_an_order_and_a_cover_goes_above",
                              {rect(0, 0, 10, 10), rect(20, 0, 10, 10), rect(5, 5, 20, 2)},
                              {1, 1, 2}},
                    OrderCase{
                        "touching_edges_do_not_overlap",
                        {rect(0, 0, 100, 100), rect(100, 0, 100, 100), rect(0, 100, 100, 100), rect(100, 100, 1, 1)},
                        {1, 1, 1, 1}},
                    OrderCase{"one_past_the_edge_overlaps", {rect(0, 0, 100, 100), rect(99.5f, 0, 10, 10)}, {1, 2}},
                    OrderCase{"stack_then_something_on_the_bottom_only",
                              {rect(0, 0, 50, 50), rect(10, 10, 50, 50), rect(20, 20, 50, 50), rect(0, 0, 5, 5)},
                              {1, 2, 3, 2}},
                    // The earlier scan of a cell stops at entries not above the best; a lower entry that
                    // overlaps must still be found when the higher ones do not.
                    OrderCase{"lower_overlap_below_a_higher_miss",
                              {rect(0, 0, 30, 30), rect(40, 0, 10, 10), rect(40, 0, 10, 10), rect(0, 0, 10, 10)},
                              {1, 1, 2, 2}},
                    OrderCase{"far_left_clamps_into_column_0",
                              {rect(-500, 0, 100, 100), rect(-450, 50, 100, 100), rect(0, 0, 10, 10)},
                              {1, 2, 1}},
                    OrderCase{"far_right_clamps_into_column_127",
                              {rect(20000, 20000, 10, 10), rect(20005, 20005, 10, 10), rect(8150, 8150, 10, 10)},
                              {1, 2, 1}},
                    OrderCase{"spanning_many_cells_counts_each_earlier_bounds_once",
                              {rect(0, 0, 300, 300), rect(0, 0, 300, 300), rect(250, 250, 300, 300)},
                              {1, 2, 3}},
                    // A negative width reaches back from the origin: 200 - 100 covers columns 1 to 3.
                    OrderCase{"negative_extent_is_found_in_the_cells_it_reaches_back_into",
                              {rect(200, 0, -100, 10), rect(90, 0, 120, 10), rect(120, 0, 10, 10)},
                              {1, 2, 3}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Each entry is {order, insertion index}. The fourth bounds overlaps nothing and gets order 1, so
// in column 1 it sits between {1, 0} and the order-2 entry {2, 1}, though inserted after it.
TEST(BoundsTree, ListsEachCoveredCellSortedWithEqualOrdersInInsertionOrder) {
    BoundsTree tree;
    EXPECT_TRUE(tree.cell(0, 0).empty());  // before any insertion
    tree.insert(rect(10, 10, 150, 10));    // columns 0..2
    tree.insert(rect(70, 15, 10, 10));     // column 1, overlaps the first
    tree.insert(rect(130, 10, 10, 10));    // column 2, overlaps the first
    tree.insert(rect(100, 50, 10, 10));    // column 1, overlaps nothing

    using E = BoundsTree::Entry;
    EXPECT_EQ(std::vector<E>(tree.cell(0, 0).begin(), tree.cell(0, 0).end()), (std::vector<E>{{1, 0}}));
    EXPECT_EQ(std::vector<E>(tree.cell(1, 0).begin(), tree.cell(1, 0).end()), (std::vector<E>{{1, 0}, {1, 3}, {2, 1}}));
    EXPECT_EQ(std::vector<E>(tree.cell(2, 0).begin(), tree.cell(2, 0).end()), (std::vector<E>{{1, 0}, {2, 2}}));
    EXPECT_TRUE(tree.cell(3, 0).empty());
    EXPECT_TRUE(tree.cell(0, 1).empty());
}

// Row 9000 clamps to 127, so the NaN bounds ends up in cell (0, 127). The wide one runs from -100
// to 9900 in row 0 and is filed in every column of that row.
TEST(BoundsTree, FarAwayAndNanCoordinatesLandInBorderCells) {
    BoundsTree tree;
    tree.insert(rect(-500, -500, 10, 10));
    tree.insert(rect(20000, 30000, 10, 10));
    tree.insert(rect(std::numeric_limits<float>::quiet_NaN(), 9000, 10, 10));
    tree.insert(rect(-100, 0, 10000, 1));
    EXPECT_EQ(tree.cell(0, 0).size(), 2u);  // the first and the wide one
    EXPECT_EQ(tree.cell(127, 127).size(), 1u);
    EXPECT_EQ(tree.cell(0, 127).size(), 1u);  // NaN column counts as 0
    EXPECT_EQ(tree.cell(127, 0).size(), 1u);  // the wide one reaches every column
    EXPECT_EQ(tree.cell(64, 0).size(), 1u);
}

// Both insert and cell must forget everything: after reset, cells are empty and the order count
// restarts, so 50..60 over 0..100 gets 2, not 3.
TEST(BoundsTree, ResetStartsOverAtOrderOne) {
    BoundsTree tree;
    EXPECT_EQ(tree.insert(rect(0, 0, 100, 100)), 1u);
    EXPECT_EQ(tree.insert(rect(0, 0, 100, 100)), 2u);
    tree.reset();
    EXPECT_TRUE(tree.cell(0, 0).empty());
    EXPECT_TRUE(tree.cell(1, 1).empty());
    EXPECT_EQ(tree.insert(rect(0, 0, 100, 100)), 1u);
    EXPECT_EQ(tree.insert(rect(50, 50, 10, 10)), 2u);
}

// Against the definition, over many random frames: one above the highest earlier overlap.
TEST(BoundsTree, MatchesTheDefinitionOnRandomFrames) {
    // A fixed seed keeps each failing frame and index reproducible.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-300.0f, 9000.0f);
    std::uniform_real_distribution<float> extent(-40.0f, 400.0f);
    BoundsTree tree;
    for (int frame = 0; frame < 20; ++frame) {
        tree.reset();
        std::vector<Bounds<ScaledPixels>> earlier;
        std::vector<DrawOrder> orders;
        for (int i = 0; i < 300; ++i) {
            // Positions are floored to multiples of 8 so edges often meet exactly, testing the
            // strict rule, and their range passes both ends of the grid so clamping is exercised;
            // extents may be negative.
            auto bounds = rect(std::floor(position(random) / 8) * 8, std::floor(position(random) / 8) * 8,
                               std::floor(extent(random)), std::floor(extent(random)));
            // With no earlier overlap the answer is 1; each overlap j raises it to at least
            // orders[j] + 1.
            DrawOrder expected = 1;
            for (std::size_t j = 0; j < earlier.size(); ++j) {
                const auto& other = earlier[j];
                // Strict comparisons on every side, so bounds that only share an edge do not
                // count.
                bool overlap = other.left() < bounds.right() && bounds.left() < other.right() &&
                               other.top() < bounds.bottom() && bounds.top() < other.bottom();
                if (overlap)
                    expected = std::max(expected, orders[j] + 1);
            }
            ASSERT_EQ(tree.insert(bounds), expected) << "frame " << frame << " bounds " << i;
            earlier.push_back(bounds);
            orders.push_back(expected);
        }
    }
}

}  // namespace
}  // namespace lumo
