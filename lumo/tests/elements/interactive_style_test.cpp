/*
 * Tests how Interactivity computes an element's style from its state. compute_style_internal lays
 * the state styles over the base one in a fixed order. Each style sets the opacity to a value of
 * its own, so the result names the last style applied. The fixture puts a group hitbox under the
 * element's hitbox and a chain of outer, element and child focus nodes into the frame. Each case
 * then moves the pointer and sets the input modality, focus, drag, click and hover flags before
 * one computation, with the group "g" pushed around it. Further tests cover the hover written back
 * into the element state, the pressed flags being created, and the per-name stack behind
 * GroupHitboxes.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elements/element_window.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/window/drag.hpp"
#include "window/dispatch_fixture.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"

namespace lumo::app_test {
namespace {

// ---- The style order, one computation at a time ----

// Every state style sets the opacity to its own value, so the computed opacity names the last
// style applied.
const std::map<float, std::string> STYLE_NAMES = {
    {0.00f, "base"},         {0.10f, "focus-within"}, {0.20f, "focus"},           {0.30f, "focus-visible"},
    {0.40f, "group-hover"},  {0.50f, "hover"},        {0.60f, "group-drag-over"}, {0.70f, "drag-over"},
    {0.80f, "group-active"}, {0.90f, "active"},
};

// A refinement that sets only the opacity, so each state style applied overwrites the one before
// it.
std::unique_ptr<StyleRefinement> opacity(float value) {
    auto style = std::make_unique<StyleRefinement>();
    style->opacity = value;
    return style;
}

// The element's hitbox covers (0, 0, 100, 100), its group's (0, 0, 200, 200) beneath it.
struct Pointer {
    float x, y;
};
// Inside both hitboxes.
constexpr Pointer ON_ELEMENT{10, 10};
// Past the element's 100 but within the group's 200.
constexpr Pointer ON_GROUP_ONLY{150, 150};
constexpr Pointer OUTSIDE{500, 500};

// Int matches the int-keyed drag-over styles; Text carries a string and matches none of them.
enum class Dragged { Nothing, Int, Text };

// The defaults describe a case where nothing holds. With with_state false, no element state is
// passed; with with_hitbox false, no hitbox is passed. With group_registered false, the group "g"
// is not pushed for the computation.
struct StyleCase {
    const char* name;
    Pointer pointer = OUTSIDE;
    InputModality modality = InputModality::Mouse;
    bool focused = false;
    bool enclosing_focused = false;
    bool inner_focused = false;
    Dragged dragged = Dragged::Nothing;
    bool drop_allowed = true;
    ElementClickedState clicked{};
    bool with_state = true;
    bool with_hitbox = true;
    bool group_registered = true;
    ElementHoverState recorded_hover{};
    const char* expected;
};

class InteractiveStyleTest : public DispatchWindowTest {
protected:
    // The element's and its group's hitboxes, and focusable nodes around the element's own
    // and inside it, in the rendered frame.
    void lay_out() {
        // The shared pointers and ids are copied into the build callback, which fills the two
        // hitboxes when it runs.
        auto element = element_hitbox_;
        auto group = group_hitbox_;
        FocusId outer = outer_focus_->id();
        FocusId inner = element_focus_->id();
        FocusId child = child_focus_->id();
        build([element, group, outer, inner, child](Window& w, App&) {
            *group = w.insert_hitbox(rect(0, 0, 200, 200), HitboxBehavior::Normal);
            *element = w.insert_hitbox(rect(0, 0, 100, 100), HitboxBehavior::Normal);
            // Outer holds the current node, element a node pushed under it, and child a node under
            // that, so focus can be on, around or inside the element.
            DispatchTree& tree = w.next_dispatch_tree();
            tree.set_focus_id(outer);
            tree.push_node();
            tree.set_focus_id(inner);
            tree.push_node();
            tree.set_focus_id(child);
            tree.pop_node();
            tree.pop_node();
        });
    }

    // Fills every style slot. The drop filter counts its calls through the reference and answers
    // drop_allowed, so filter_calls must outlive the returned value.
    Interactivity interactivity(int& filter_calls, bool drop_allowed) {
        Interactivity i;
        i.base_style = opacity(0.0f);
        i.focus_handle = *element_focus_;
        i.focus_within_style = opacity(0.1f);
        i.focus_style = opacity(0.2f);
        i.focus_visible_style = opacity(0.3f);
        i.group_hover_style = GroupStyle{"g", opacity(0.4f)};
        i.hover_style = opacity(0.5f);
        // The drag-over styles apply only to a drag whose payload is an int.
        i.group_drag_over_styles.emplace_back(TypeId::of<int>(), GroupStyle{"g", opacity(0.6f)});
        i.drag_over_styles.emplace_back(TypeId::of<int>(),
                                        [](const std::shared_ptr<void>&, Window&, App&) { return *opacity(0.7f); });
        i.group_active_style = GroupStyle{"g", opacity(0.8f)};
        i.active_style = opacity(0.9f);
        i.drop_filter.emplace([&filter_calls, drop_allowed](const std::shared_ptr<void>&, Window&, App&) {
            ++filter_calls;
            return drop_allowed;
        });
        return i;
    }

    // Wraps a fresh view entity and a payload: the int 1, or a string for any other value.
    AnyDrag drag_of(Dragged dragged) {
        Entity<View> view = app().new_entity<View>([](Context<View>&) { return View{}; });
        if (dragged == Dragged::Int)
            return AnyDrag(AnyView(view), std::make_shared<int>(1), {});
        return AnyDrag(AnyView(view), std::make_shared<std::string>("text"), {});
    }

    // Filled in by lay_out's build callback and read later, when the cases pass the hitboxes and
    // the group's id.
    std::shared_ptr<Hitbox> element_hitbox_ = std::make_shared<Hitbox>();
    std::shared_ptr<Hitbox> group_hitbox_ = std::make_shared<Hitbox>();
    // Created in each test once the window's focus map can be reached.
    std::optional<FocusHandle> outer_focus_;
    std::optional<FocusHandle> element_focus_;
    std::optional<FocusHandle> child_focus_;
};

TEST_F(InteractiveStyleTest, StatesApplyInTheirOrder) {
    // The last two cases differ in whether the group's hitbox is registered. Without it, the
    // recorded group flag gives group-hover. With it, the pointer outside the group wins over the
    // recorded flag.
    const StyleCase cases[] = {
        {.name = "nothing holds", .expected = "base"},
        {.name = "hovered", .pointer = ON_ELEMENT, .expected = "hover"},
        {.name = "hover hidden by keyboard input",
         .pointer = ON_ELEMENT,
         .modality = InputModality::Keyboard,
         .expected = "base"},
        {.name = "no hover under a finger",
         .pointer = ON_ELEMENT,
         .modality = InputModality::Touch,
         .expected = "base"},
        {.name = "group hovered", .pointer = ON_GROUP_ONLY, .expected = "group-hover"},
        {.name = "no group hover under a finger",
         .pointer = ON_GROUP_ONLY,
         .modality = InputModality::Touch,
         .expected = "base"},
        {.name = "the focused element lies inside", .inner_focused = true, .expected = "focus-within"},
        {.name = "no in-focus style inside the focused element", .enclosing_focused = true, .expected = "base"},
        {.name = "focused", .focused = true, .expected = "focus"},
        {.name = "focus visible only after keys",
         .modality = InputModality::Keyboard,
         .focused = true,
         .expected = "focus-visible"},
        {.name = "hover after focus", .pointer = ON_ELEMENT, .focused = true, .expected = "hover"},
        {.name = "a drag hides hover", .pointer = ON_ELEMENT, .dragged = Dragged::Text, .expected = "base"},
        {.name = "dragged over", .pointer = ON_ELEMENT, .dragged = Dragged::Int, .expected = "drag-over"},
        {.name = "dragged over the group",
         .pointer = ON_GROUP_ONLY,
         .dragged = Dragged::Int,
         .expected = "group-drag-over"},
        {.name = "drag-over under a finger",
         .pointer = ON_ELEMENT,
         .modality = InputModality::Touch,
         .dragged = Dragged::Int,
         .expected = "drag-over"},
        {.name = "a refusing filter",
         .pointer = ON_ELEMENT,
         .dragged = Dragged::Int,
         .drop_allowed = false,
         .expected = "base"},
        {.name = "drag-over needs the hitbox",
         .pointer = ON_ELEMENT,
         .dragged = Dragged::Int,
         .with_hitbox = false,
         .expected = "base"},
        {.name = "group active", .clicked = {true, false}, .expected = "group-active"},
        {.name = "active", .clicked = {false, true}, .expected = "active"},
        {.name = "active after hover and focus",
         .pointer = ON_ELEMENT,
         .focused = true,
         .clicked = {true, true},
         .expected = "active"},
        {.name = "no active without state", .clicked = {true, true}, .with_state = false, .expected = "base"},
        {.name = "prepaint reads the recorded hover",
         .with_hitbox = false,
         .recorded_hover = {false, true},
         .expected = "hover"},
        {.name = "recorded hover ignored under a finger",
         .modality = InputModality::Touch,
         .with_hitbox = false,
         .recorded_hover = {true, true},
         .expected = "base"},
        {.name = "recorded group hover without the group's hitbox",
         .pointer = ON_GROUP_ONLY,
         .group_registered = false,
         .recorded_hover = {true, false},
         .expected = "group-hover"},
        {.name = "the group's hitbox decides over the recorded flag",
         .group_registered = true,
         .recorded_hover = {true, false},
         .expected = "base"},
    };

    // The focus handles must exist before lay_out, which reads their ids.
    outer_focus_.emplace(in_window([](Window& w, App&) { return FocusHandle(w.focus_map()); }));
    element_focus_.emplace(in_window([](Window& w, App&) { return FocusHandle(w.focus_map()); }));
    child_focus_.emplace(in_window([](Window& w, App&) { return FocusHandle(w.focus_map()); }));
    lay_out();
    for (const StyleCase& c : cases) {
        in_window([&](Window& w, App& a) {
            // The pointer moves first, so hover is decided against the hitboxes in the rendered
            // frame.
            w.dispatch_event({MouseMoveEvent{at(c.pointer.x, c.pointer.y), {}, {}}}, a);
        });
        if (c.dragged != Dragged::Nothing)
            app().active_drag() = drag_of(c.dragged);
        int filter_calls = 0;
        Interactivity element = interactivity(filter_calls, c.drop_allowed);
        InteractiveElementState state;
        // Shared cells hold the pressed flags and the recorded hover that the computation reads.
        state.clicked_state = make_shared_cell<ElementClickedState>(c.clicked);
        state.hover_state = make_shared_cell<ElementHoverState>(c.recorded_hover);

        Style style = in_window([&](Window& w, App& a) {
            // When several focus flags are set in one case, the later assignment below wins.
            w.input_routing().set_modality(c.modality);
            std::optional<FocusId> focus;
            if (c.focused)
                focus = element_focus_->id();
            if (c.enclosing_focused)
                focus = outer_focus_->id();
            if (c.inner_focused)
                focus = child_focus_->id();
            w.focus_state().set_focus_quietly(focus);
            // Pushing "g" for the computation only stands for an enclosing group element, and
            // popping it keeps the stack as it was for the next case.
            if (c.group_registered)
                GroupHitboxes::push("g", group_hitbox_->id, a);
            std::optional<Hitbox> hitbox;
            if (c.with_hitbox)
                hitbox = *element_hitbox_;
            // with_state false passes a null state, so there are no pressed flags to read.
            Style computed = element.compute_style_internal(hitbox, c.with_state ? &state : nullptr, w, a);
            if (c.group_registered)
                GroupHitboxes::pop("g", a);
            return computed;
        });
        ASSERT_TRUE(style.opacity.has_value()) << c.name;
        // Turns the opacity back into the name of the last style applied.
        EXPECT_EQ(STYLE_NAMES.at(*style.opacity), c.expected) << c.name;
        // The filter is asked once per computation, and only while something is dragged.
        bool asked = c.dragged != Dragged::Nothing && c.with_hitbox;
        EXPECT_EQ(filter_calls, asked ? 1 : 0) << c.name;
        // The drag goes back into the App.
        EXPECT_EQ(app().active_drag().has_value(), c.dragged != Dragged::Nothing) << c.name;
        // Clears the drag so the next case starts with nothing dragged.
        app().active_drag().reset();
    }
}

TEST_F(InteractiveStyleTest, AHitboxRecordsTheElementsHover) {
    element_focus_.emplace(in_window([](Window& w, App&) { return FocusHandle(w.focus_map()); }));
    outer_focus_.emplace(*element_focus_);
    lay_out();
    struct Case {
        const char* name;
        Pointer pointer;
        InputModality modality;
        bool recorded;
    };
    const Case cases[] = {
        {"under the pointer", ON_ELEMENT, InputModality::Mouse, true},
        {"away from it", ON_GROUP_ONLY, InputModality::Mouse, false},
        {"under a finger", ON_ELEMENT, InputModality::Touch, false},
    };
    for (const Case& c : cases) {
        in_window([&](Window& w, App& a) {
            w.dispatch_event({MouseMoveEvent{at(c.pointer.x, c.pointer.y), {}, {}}}, a);
        });
        int filter_calls = 0;
        Interactivity element = interactivity(filter_calls, true);
        InteractiveElementState state;
        // The element flag starts opposite to the one expected, so the check passes only if the
        // computation wrote it.
        state.hover_state = make_shared_cell<ElementHoverState>(ElementHoverState{false, !c.recorded});
        in_window([&](Window& w, App& a) {
            w.input_routing().set_modality(c.modality);
            element.compute_style_internal(*element_hitbox_, &state, w, a);
        });
        // Only a mouse over the element records hover, and a finger on the same spot does not.
        EXPECT_EQ(state.hover_state->borrow()->element, c.recorded) << c.name;
    }
}

TEST_F(InteractiveStyleTest, GroupActiveCreatesThePressedFlags) {
    element_focus_.emplace(in_window([](Window& w, App&) { return FocusHandle(w.focus_map()); }));
    outer_focus_.emplace(*element_focus_);
    lay_out();
    int filter_calls = 0;
    Interactivity element = interactivity(filter_calls, true);
    InteractiveElementState state;
    // A computation with no hitbox and no pressed flags in the state creates them, both false.
    in_window([&](Window& w, App& a) { element.compute_style_internal(std::nullopt, &state, w, a); });
    ASSERT_TRUE(state.clicked_state);
    EXPECT_EQ(*state.clicked_state->borrow(), ElementClickedState{});
}

// ---- Group hitboxes ----

class GroupHitboxesTest : public AppTest {};

TEST_F(GroupHitboxesTest, TheInnermostOfANameAnswers) {
    App& a = app();
    EXPECT_EQ(GroupHitboxes::get("card", a), std::nullopt);
    // The second push of "card" hides the first until it is popped. "row" keeps its own stack
    // alongside.
    GroupHitboxes::push("card", 1, a);
    GroupHitboxes::push("row", 7, a);
    GroupHitboxes::push("card", 2, a);
    EXPECT_EQ(GroupHitboxes::get("card", a), HitboxId{2});
    EXPECT_EQ(GroupHitboxes::get("row", a), HitboxId{7});
    GroupHitboxes::pop("card", a);
    EXPECT_EQ(GroupHitboxes::get("card", a), HitboxId{1});
    GroupHitboxes::pop("card", a);
    EXPECT_EQ(GroupHitboxes::get("card", a), std::nullopt);
    // The entry stays, empty; popping it again changes nothing.
    GroupHitboxes::pop("card", a);
    EXPECT_EQ(GroupHitboxes::get("card", a), std::nullopt);
    // Popping a name that has never been pushed aborts with this message.
    EXPECT_DEATH(GroupHitboxes::pop("never pushed", a), "a group hitbox popped that was never pushed");
}

}  // namespace
}  // namespace lumo::app_test
