// Tab stops: the order by tab-index path and paint order, groups, replays of recorded
// operations and the clearing that gives back the handles' counts.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lumo/window/tab_stop.hpp"

namespace lumo {
namespace {

std::vector<FocusId> order(const TabStopMap& map) {
    std::vector<FocusId> ids;
    for (const TabStopNode& node : map.ordered_nodes())
        ids.push_back(node.focus_id);
    return ids;
}

// Each pair below is checked both ways, so every step of the chain is strict: -1 sorts before 1, a
// one-element path sorts before its longer extensions, and [1, 5] sorts before [2] even though its
// insertion index 0 is the smallest.
TEST(TabStopOrder, PathsCompareByElementThenLengthThenInsertion) {
    // Builds a node that sets only the two fields the comparison reads and leaves every other
    // field at its default.
    auto node = [](TabStopNode::Path path, std::size_t insertion) {
        TabStopNode n;
        n.tab_index_path = std::move(path);
        n.insertion_index = insertion;
        return n;
    };
    // Ascending, each before the next; insertion indexes chosen against the path order.
    const TabStopNode ascending[] = {node({-1}, 9),   node({1}, 8), node({1, 0}, 7),
                                     node({1, 5}, 0), node({2}, 6), node({2, 0}, 5)};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(tab_stop_order(ascending[i], ascending[i + 1]));
        EXPECT_FALSE(tab_stop_order(ascending[i + 1], ascending[i]));
    }
    // Only when two paths are equal does the insertion index decide.
    EXPECT_TRUE(tab_stop_order(node({0}, 1), node({0}, 2)));
    EXPECT_FALSE(tab_stop_order(node({0}, 2), node({0}, 1)));
}

// The resulting paths are lone [1], second [2, 1], first [2, 0] and after [2], so the order is [1]
// < [2] < [2, 0] < [2, 1].
TEST(TabStopMap, GroupsPrefixTheirHandlesPathsAndOrderFollowsThem) {
    auto table = std::make_shared<FocusMap>();
    FocusHandle lone(table), first(table), second(table), after(table);
    lone.tab_index(1);
    first.tab_index(0);
    second.tab_index(1).tab_stop(true);
    after.tab_index(2);
    TabStopMap map;
    map.insert(lone);
    map.begin_group(2);
    map.insert(second);
    map.insert(first);
    map.end_group();
    map.insert(after);  // [2] comes before [2, 0] although painted after
    EXPECT_EQ(order(map), (std::vector<FocusId>{lone.id(), after.id(), first.id(), second.id()}));
    EXPECT_EQ(map.nodes_by_id().at(second.id()).tab_index_path, (TabStopNode::Path{2, 1}));
    // The expected 2 matches the insert's position among the recorded operations: insert lone,
    // begin group, insert second.
    EXPECT_EQ(map.nodes_by_id().at(second.id()).insertion_index, 2u);
    // Of the four handles, only second set tab_stop(true).
    EXPECT_EQ(map.tab_stop_count(), 1u);
    // end_group popped the one group that begin_group pushed.
    EXPECT_TRUE(map.group_stack().empty());
}

// Inserting the handle again after begin_group(3) gives it the path [3, 0], since its tab index is
// left at the default. The id map keeps only this later node, while the ordered list holds both
// nodes.
TEST(TabStopMap, TheSameHandleTwiceKeepsOneMapEntryAndTwoOrderedNodes) {
    auto table = std::make_shared<FocusMap>();
    FocusHandle handle(table);
    TabStopMap map;
    map.insert(handle);
    map.begin_group(3);
    map.insert(handle);
    // ASSERT rather than EXPECT, so the at() calls below never run on a missing id.
    ASSERT_EQ(map.nodes_by_id().size(), 1u);
    EXPECT_EQ(map.nodes_by_id().at(handle.id()).tab_index_path, (TabStopNode::Path{3, 0}));
    EXPECT_EQ(map.ordered_nodes().size(), 2u);
}

TEST(TabStopMap, AReplayedRangeInsertsAgainAndLeavesTheGroupStackAsItWas) {
    auto table = std::make_shared<FocusMap>();
    FocusHandle a(table), b(table);
    a.tab_index(4);
    TabStopMap rendered;
    rendered.insert(b);
    rendered.begin_group(7);
    rendered.insert(a);
    rendered.end_group();

    TabStopMap next;
    next.begin_group(1);
    // subspan(1) skips the insert of b, leaving BeginGroup 7, Insert a and EndGroup. Replayed
    // under the open group 1, these give a the path [1, 7, 4].
    next.replay(rendered.operations().subspan(1));  // the group and its content
    // The replayed EndGroup pops only the 7 that the replay pushed, so the caller's open group 1
    // survives.
    EXPECT_EQ(std::vector<std::ptrdiff_t>(next.group_stack().begin(), next.group_stack().end()),
              std::vector<std::ptrdiff_t>{1});
    EXPECT_EQ(next.nodes_by_id().at(a.id()).tab_index_path, (TabStopNode::Path{1, 7, 4}));
    // The operations are begin_group(1) at 0 and the replayed BeginGroup at 1, so a's insert is
    // operation 2.
    EXPECT_EQ(next.nodes_by_id().at(a.id()).insertion_index, 2u);
    // Replay records what it runs: the one direct begin_group plus the three replayed operations.
    EXPECT_EQ(next.operations().size(), 4u);
    // An EndGroup with no group open leaves the empty stack alone.
    TabStopMap closing;
    // subspan(3) holds nothing but the EndGroup.
    closing.replay(rendered.operations().subspan(3));
    EXPECT_TRUE(closing.group_stack().empty());
}

TEST(TabStopMap, ClearDropsTheHandlesItHeld) {
    auto table = std::make_shared<FocusMap>();
    FocusHandle handle(table);
    TabStopMap map;
    // Eight groups stay open, so clear() must also empty a deep group stack.
    for (int i = 0; i < 8; ++i)
        map.begin_group(i);
    map.insert(handle);
    // Two counts: the test's own handle and the one the map keeps.
    EXPECT_EQ(table->ref_count(handle.id()), 2u);
    map.clear();
    EXPECT_EQ(table->ref_count(handle.id()), 1u);
    EXPECT_TRUE(map.operations().empty());
    EXPECT_TRUE(map.nodes_by_id().empty());
    EXPECT_TRUE(map.ordered_nodes().empty());
    EXPECT_TRUE(map.group_stack().empty());
}

}  // namespace
}  // namespace lumo
