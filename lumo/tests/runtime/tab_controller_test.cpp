/*
 * Checks how SystemWindowTabController groups, orders, selects, merges and moves window tabs, and
 * how it stores visibility and last-active times. The fixture opens a real window for each letter
 * the first time the letter is used. add() hands the controller the native group of tabs titled by
 * letter. groups() flattens the controller's groups into title lists keyed as the controller keys
 * them, so a test can compare a whole layout with one EXPECT_EQ. activations() reads a per-window
 * counter that tests compare before and after a selection to see which window was activated.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lumo/runtime/tab_controller.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo::app_test {
namespace {

using Groups = std::map<std::uint64_t, std::vector<std::string>>;

// A letter names one window for the whole test, so a tab's title and its window id always refer to
// the same window in every helper.
class TabControllerTest : public AppTest {
protected:
    // Windows A, B, C ... opened for real, so tabs can be activated through window updates.
    const AnyWindowHandle& window(char name) {
        auto found = windows_.find(name);
        // Opens the window on first use only; later calls with the same letter return the stored
        // handle, so ids stay stable across add, id and activations.
        if (found == windows_.end())
            found = windows_.emplace(name, open_window()).first;
        return found->second;
    }
    // The title is the one-character string of the letter, which is what groups() reads back.
    SystemWindowTab tab(char name) { return SystemWindowTab(SharedText(std::string(1, name)), window(name)); }
    std::vector<SystemWindowTab> tabs(std::string names) {
        std::vector<SystemWindowTab> list;
        for (char name : names)
            list.push_back(tab(name));
        return list;
    }
    WindowId id(char name) { return window(name).window_id; }

    // Adds the window whose native group lists `native` (itself included).
    void add(char name, std::string native) {
        std::vector<SystemWindowTab> group = tabs(native);
        // The group is moved into add_tab, so it is used once per call.
        app().update([&](App& app) { SystemWindowTabController::add_tab(app, id(name), std::move(group)); });
    }
    Groups groups() {
        Groups result;
        // Each key keeps the order of its tabs as the controller stores them, so tests also check
        // the order inside a group.
        for (const auto& [key, list] : app().global<SystemWindowTabController>().tab_groups())
            for (const SystemWindowTab& t : list)
                result[key].push_back(t.title.str());
        return result;
    }
    int activations(char name) { return window_state(window(name))->activations; }

private:
    // Owns the handles that make the same letter yield the same window.
    std::map<char, AnyWindowHandle> windows_;
};

TEST_F(TabControllerTest, LoneWindowsGetNewGroupsAboveTheLargestKey) {
    add('A', "A");
    add('B', "B");
    // On an empty controller A gets key 0, and B, alone in its native group, gets key 1.
    EXPECT_EQ(groups(), (Groups{{0, {"A"}}, {1, {"B"}}}));
    app().update([&](App& app) {
        // remove_tab returns the tab it took out, with the removed window's id.
        std::optional<SystemWindowTab> removed = SystemWindowTabController::remove_tab(app, id('A'));
        ASSERT_TRUE(removed.has_value());
        EXPECT_EQ(removed->id, id('A'));
    });
    add('C', "C");
    // Key 0 is free again, yet C gets key 2: one above the largest key still in use, 1.
    EXPECT_EQ(groups(), (Groups{{1, {"B"}}, {2, {"C"}}}));
}

TEST_F(TabControllerTest, AWindowJoinsTheGroupOfTheOtherMembersOfItsNativeGroupInAnyOrder) {
    add('A', "A");
    add('B', "BA");
    // D makes group 1 exist, so C must find group 0 through its members rather than by taking the
    // newest group.
    add('D', "D");
    add('C', "CBA");  // the other members are {B, A}: group 0 as recorded [A, B]
    // C is appended after A and B, not placed in its native order C, B, A.
    EXPECT_EQ(groups(), (Groups{{0, {"A", "B", "C"}}, {1, {"D"}}}));
    // A window missing from its own list is not recorded.
    add('E', "AB");
    EXPECT_EQ(groups(), (Groups{{0, {"A", "B", "C"}}, {1, {"D"}}}));
}

TEST_F(TabControllerTest, NextAndPreviousWrapAround) {
    add('A', "A");
    add('B', "BA");
    add('C', "CAB");
    add('D', "D");
    struct Case {
        char from;
        bool next;
        char activated;
    };
    // In group [A, B, C], next from C wraps to A and previous from A wraps to C. D is alone, so
    // both directions activate D itself.
    for (Case c : {Case{'C', true, 'A'}, Case{'A', false, 'C'}, Case{'A', true, 'B'}, Case{'B', false, 'A'},
                   Case{'D', true, 'D'}, Case{'D', false, 'D'}}) {
        int before = activations(c.activated);
        app().update([&](App& app) {
            if (c.next)
                SystemWindowTabController::select_next_tab(app, id(c.from));
            else
                SystemWindowTabController::select_previous_tab(app, id(c.from));
        });
        // Each case must add exactly one activation to the expected window.
        EXPECT_EQ(activations(c.activated), before + 1) << c.from << (c.next ? " next" : " previous");
    }
}

TEST_F(TabControllerTest, SelectingATabWhoseWindowIsGoneIsSkipped) {
    add('A', "A");
    add('B', "BA");
    ASSERT_TRUE(
        app().update_window(window('B'), [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    int before = activations('A');
    app().update([&](App& app) { SystemWindowTabController::select_next_tab(app, id('A')); });
    // Next from A would reach B; with B gone, not even A is activated.
    EXPECT_EQ(activations('A'), before);
}

struct MergeCase {
    char window;
    Groups expected;
};

class MergeTest : public TabControllerTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, MergesEveryGroupIntoOneLedByTheWindowsGroup) {
    add('A', "A");
    add('B', "BA");
    add('C', "C");
    // Before the merge the groups are {0: [A, B], 1: [C]}.
    app().update([&](App& app) { SystemWindowTabController::merge_all_windows(app, id(GetParam().window)); });
    EXPECT_EQ(groups(), GetParam().expected);
}

// From C, C's group leads under key 0, followed by A and B. From A, the order is unchanged. Z was
// never added, so nothing merges.
INSTANTIATE_TEST_SUITE_P(Windows, MergeTest,
                         ::testing::Values(MergeCase{'C', {{0, {"C", "A", "B"}}}},
                                           MergeCase{'A', {{0, {"A", "B", "C"}}}},
                                           MergeCase{'Z', {{0, {"A", "B"}}, {1, {"C"}}}}),
                         [](const auto& case_info) { return std::string(1, case_info.param.window); });

TEST_F(TabControllerTest, MovingATabOutMakesItAGroupOfItsOwn) {
    add('A', "A");
    add('B', "BA");
    app().update([&](App& app) { SystemWindowTabController::move_tab_to_new_window(app, id('A')); });
    // A leaves group 0 and gets key 1, one above the largest key left.
    EXPECT_EQ(groups(), (Groups{{0, {"B"}}, {1, {"A"}}}));
}

TEST_F(TabControllerTest, MovingAnUnrecordedWindowChangesNothingButNotifiesOnce) {
    add('A', "A");
    int notified = 0;
    Subscription observing = app().observe_global<SystemWindowTabController>([&](App&) { ++notified; });
    app().update([](App&) {});
    app().update([&](App& app) { SystemWindowTabController::move_tab_to_new_window(app, id('Z')); });
    EXPECT_EQ(groups(), (Groups{{0, {"A"}}}));
    // Z has no tab, so the groups stay as they were, yet observers of the global are notified
    // exactly once.
    EXPECT_EQ(notified, 1);
}

TEST_F(TabControllerTest, InitVisibleKeepsTheFirstValue) {
    // Visibility is unset until the first init_visible call.
    EXPECT_EQ(app().global<SystemWindowTabController>().is_visible(), std::nullopt);
    app().update([](App& app) {
        SystemWindowTabController::init_visible(app, true);
        SystemWindowTabController::init_visible(app, false);
    });
    // The second init_visible call is ignored, so the first value stays.
    EXPECT_EQ(app().global<SystemWindowTabController>().is_visible(), std::optional<bool>(true));
}

TEST_F(TabControllerTest, UpdateLastActiveTouchesOnlyTheWindowsTabs) {
    add('A', "A");
    add('B', "BA");
    // In group 0, A is at position 0 and B at position 1.
    auto last_active = [&](std::size_t position) {
        return app().global<SystemWindowTabController>().tab_groups().at(0)[position].last_active;
    };
    Instant a_before = last_active(0);
    Instant b_before = last_active(1);
    app().update([&](App& app) { SystemWindowTabController::update_last_active(app, id('B')); });
    EXPECT_EQ(last_active(0), a_before);
    // GE, not GT, because the clock need not advance between the two reads.
    EXPECT_GE(last_active(1), b_before);
}

}  // namespace
}  // namespace lumo::app_test
