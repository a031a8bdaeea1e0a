// The window's parts driven through their own operations: what input routing tells the
// platform's text input and how its hit test reports a change, and how focus moves and blurs
// count.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "lumo/runtime/focus.hpp"
#include "lumo/window/frame.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"

namespace lumo {
namespace {

// The routing remembers the last configuration and state it reported, and returns true only when
// the value given differs. The first call for each always returns true.
TEST(InputRoutingPart, ThePlatformsTextInputIsToldOnlyWhatChanged) {
    InputRouting routing(Point<Pixels>{});
    TextInputConfiguration plain;
    TextInputConfiguration secure;
    // Any field that differs from the default makes the configuration count as a change.
    secure.fields[0] = 1;
    // Nothing was sent yet: the first of each is news.
    EXPECT_TRUE(routing.text_input_configuration_changed(plain));
    EXPECT_TRUE(routing.text_input_state_changed(false));
    EXPECT_FALSE(routing.text_input_configuration_changed(plain));
    EXPECT_FALSE(routing.text_input_state_changed(false));
    EXPECT_TRUE(routing.text_input_configuration_changed(secure));
    EXPECT_TRUE(routing.text_input_state_changed(true));
    EXPECT_FALSE(routing.text_input_configuration_changed(secure));
    EXPECT_TRUE(routing.text_input_configuration_changed(plain));
}

// hit_test returns true only when the set of hit ids under the mouse changes. A move within the
// same hitbox reports nothing.
TEST(InputRoutingPart, AHitTestReportsOnlyAChangeOfWhatLiesUnderTheMouse) {
    Frame frame{DispatchTree{}};
    frame.hitboxes.push_back(Hitbox{7, {{px(0), px(0)}, {px(10), px(10)}}, {{px(0), px(0)}, {px(100), px(100)}}});
    InputRouting routing(Point<Pixels>{px(5), px(5)});
    EXPECT_TRUE(routing.hit_test(frame));
    EXPECT_EQ(routing.mouse_hit_test().hit_ids.size(), 1u);
    EXPECT_FALSE(routing.hit_test(frame));
    routing.move_mouse({px(6), px(6)});
    EXPECT_FALSE(routing.hit_test(frame));  // moved, over the same hitbox
    routing.move_mouse({px(50), px(50)});
    // (50, 50) lies inside the hitbox's second bounds but outside its first, and the test expects
    // no hit there.
    EXPECT_TRUE(routing.hit_test(frame));
    EXPECT_TRUE(routing.mouse_hit_test().hit_ids.empty());
}

// ---- Focus moves ----

enum class FocusMove { MoveToA, MoveToB, Blur, BlurFocused };

// Each case gives the starting state, the move, and the expected result, focus and change count.
struct FocusMoveCase {
    const char* name;
    bool enabled;
    bool focused_on_a;
    FocusMove move;
    bool moved;
    bool focused_on_a_after;
    bool focused_after;
    std::uint64_t counted;
};

class FocusStateMoves : public ::testing::TestWithParam<FocusMoveCase> {};

// The starting focus is set quietly so it adds nothing to the count, and enabling is set after it.
// The count then shows only what the single move did.
TEST_P(FocusStateMoves, CountEveryMoveAndBlurAndNothingWhileDisabled) {
    const FocusMoveCase& c = GetParam();
    auto map = std::make_shared<FocusMap>();
    FocusHandle a(map);
    FocusHandle b(map);
    FocusState focus(map);
    if (c.focused_on_a)
        focus.set_focus_quietly(a.id());
    focus.set_enabled(c.enabled);
    bool moved = false;
    switch (c.move) {
        case FocusMove::MoveToA:
            moved = focus.move_to(a.id());
            break;
        case FocusMove::MoveToB:
            moved = focus.move_to(b.id());
            break;
        case FocusMove::Blur:
            moved = focus.blur();
            break;
        case FocusMove::BlurFocused:
            moved = focus.blur_focused();
            break;
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(focus.focused().has_value(), c.focused_after);
    EXPECT_EQ(focus.focused() == a.id(), c.focused_on_a_after);
    EXPECT_EQ(focus.change_count(), c.counted);
}

// Moving to the focused element is no move. A plain blur counts even with nothing focused. An
// assistive blur with nothing focused reports a move but counts nothing, and a disabled state
// blocks moves and blurs alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusStateMoves,
    ::testing::Values(
        FocusMoveCase{"MoveFromNothing", true, false, FocusMove::MoveToA, true, true, true, 1},
        FocusMoveCase{"MoveToTheFocusedOne", true, true, FocusMove::MoveToA, false, true, true, 0},
        FocusMoveCase{"MoveElsewhere", true, true, FocusMove::MoveToB, true, false, true, 1},
        FocusMoveCase{"MoveWhileDisabled", false, true, FocusMove::MoveToB, false, true, true, 0},
        FocusMoveCase{"BlurWithNothingFocusedCounts", true, false, FocusMove::Blur, true, false, false, 1},
        FocusMoveCase{"BlurWhileDisabled", false, true, FocusMove::Blur, false, true, true, 0},
        FocusMoveCase{"AssistiveBlurWithNothingFocused", true, false, FocusMove::BlurFocused, true, false, false, 0},
        FocusMoveCase{"AssistiveBlurOfTheFocus", true, true, FocusMove::BlurFocused, true, false, false, 1}),
    [](const testing::TestParamInfo<FocusMoveCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace lumo
