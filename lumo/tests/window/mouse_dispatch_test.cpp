/*
 * Tests how mouse and other pointer input reaches elements. The first two suites call hit_test and
 * resolve_cursor_style directly on hand-built lists. The rest go through MouseDispatchTest, whose
 * window runs the shared scene_ function during the prepaint of every draw. A test sets scene_
 * before open() to register hitboxes, cursor requests and listeners, then feeds PlatformInput
 * through send() and reads window or app state through in_window(). Every draw gives hitboxes new
 * ids, so a test reads the copy stored by the latest draw, and drags come from drag(), whose
 * counter shows when the app ends one.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// ---- The hit test and the cursor, over plain lists ----

TEST(HitTest, WalksTopmostFirst) {
    // Short aliases keep the table narrow. Per the cases, N is hit and hovered, B stops the walk
    // at itself, and S lets the walk go on collecting ids but stops the hover count.
    const auto N = HitboxBehavior::Normal;
    const auto B = HitboxBehavior::BlockMouse;
    const auto S = HitboxBehavior::BlockMouseExceptScroll;
    // A content mask of 4000 by 4000 starting at -1000 covers every point used, so a hitbox given
    // it is limited only by its own bounds.
    const Bounds<Pixels> all = rect(-1000, -1000, 5000, 5000);
    // Each hitbox is written as id, bounds, content mask and behavior.
    struct Case {
        const char* name;
        std::vector<Hitbox> hitboxes;  // registration order
        Point<Pixels> position;
        // The expected hit order is topmost first, which is the reverse of registration.
        std::vector<HitboxId> hit;
        // The number of leading hit ids that count as hovered.
        std::size_t hover_count;
    };
    // Edges are half-open: rect(10, 20, 30, 40) spans x 10 to 40 and y 20 to 60, so (10, 20) hits
    // while x = 40 or y = 60 misses. With BlockMouseExceptScroll the walk still collects the ids
    // beneath, but the topmost such hitbox fixes the count: with 4, 3, 2, 1 hit and 4 on top,
    // hover_count is 1.
    const Case cases[] = {
        {"no hitboxes", {}, at(5, 5), {}, 0},
        {"left and top edges hit", {{1, rect(10, 20, 30, 40), all, N}}, at(10, 20), {1}, 1},
        {"right edge misses", {{1, rect(10, 20, 30, 40), all, N}}, at(40, 30), {}, 0},
        {"bottom edge misses", {{1, rect(10, 20, 30, 40), all, N}}, at(20, 60), {}, 0},
        {"outside the content mask", {{1, rect(0, 0, 100, 100), rect(0, 0, 50, 50), N}}, at(60, 10), {}, 0},
        {"inside the content mask", {{1, rect(0, 0, 100, 100), rect(0, 0, 50, 50), N}}, at(49, 10), {1}, 1},
        {"stacked normals, newest first",
         {{1, rect(0, 0, 100, 100), all, N}, {2, rect(0, 0, 50, 50), all, N}, {3, rect(60, 0, 10, 10), all, N}},
         at(5, 5),
         {2, 1},
         2},
        {"BlockMouse hides what is under it",
         {{1, rect(0, 0, 100, 100), all, N}, {2, rect(0, 0, 100, 100), all, N}, {3, rect(0, 0, 10, 10), all, B}},
         at(5, 5),
         {3},
         1},
        {"BlockMouse away from the point blocks nothing",
         {{1, rect(0, 0, 100, 100), all, N}, {2, rect(50, 50, 10, 10), all, B}},
         at(5, 5),
         {1},
         1},
        {"BlockMouseExceptScroll over a normal one",
         {{1, rect(0, 0, 100, 100), all, N}, {2, rect(0, 0, 10, 10), all, S}},
         at(5, 5),
         {2, 1},
         1},
        {"two stacked BlockMouseExceptScroll: the upper fixes the count",
         {{1, rect(0, 0, 100, 100), all, N},
          {2, rect(0, 0, 50, 50), all, S},
          {3, rect(0, 0, 50, 50), all, N},
          {4, rect(0, 0, 10, 10), all, S}},
         at(5, 5),
         {4, 3, 2, 1},
         1},
        {"more than eight ids",
         {{1, all, all, N},
          {2, all, all, N},
          {3, all, all, N},
          {4, all, all, N},
          {5, all, all, N},
          {6, all, all, N},
          {7, all, all, N},
          {8, all, all, N},
          {9, all, all, N}},
         at(0, 0),
         {9, 8, 7, 6, 5, 4, 3, 2, 1},
         9},
    };
    for (const Case& c : cases) {
        HitTestResult result = hit_test(c.hitboxes, c.position);
        // hit_ids is compared as a std::vector built from its range.
        EXPECT_EQ(std::vector<HitboxId>(result.hit_ids.begin(), result.hit_ids.end()), c.hit) << c.name;
        EXPECT_EQ(result.hover_count, c.hover_count) << c.name;
    }
}

// Only the first hover_count ids are hovered, so 7 qualifies and 3 does not. Per the cases, a
// request with no hitbox is window-wide and beats any hovered request in either order. A later
// request beats an earlier one of the same kind, and the captured hitbox qualifies even though the
// hit test never found it.
TEST(CursorStyle, WindowWideThenLastHoveredRequest) {
    HitTestResult under_mouse;
    under_mouse.hit_ids.push_back(7);  // hovered
    under_mouse.hit_ids.push_back(3);  // hit but not hovered
    under_mouse.hover_count = 1;
    using C = CursorStyle;
    struct Case {
        const char* name;
        std::vector<CursorStyleRequest> requests;
        // A hitbox holding the mouse capture; its requests count even when it is outside
        // under_mouse.
        std::optional<HitboxId> captured;
        // nullopt means that no request applies.
        std::optional<CursorStyle> expected;
    };
    const Case cases[] = {
        {"no request", {}, std::nullopt, std::nullopt},
        {"a hovered hitbox", {{7, C::PointingHand}}, std::nullopt, C::PointingHand},
        {"a hitbox hit but not hovered", {{3, C::PointingHand}}, std::nullopt, std::nullopt},
        {"the last hovered request wins", {{7, C::PointingHand}, {7, C::IBeam}}, std::nullopt, C::IBeam},
        {"window-wide before a hovered request still wins",
         {{std::nullopt, C::ResizeLeft}, {7, C::IBeam}},
         std::nullopt,
         C::ResizeLeft},
        {"window-wide after a hovered request wins",
         {{7, C::IBeam}, {std::nullopt, C::ResizeLeft}},
         std::nullopt,
         C::ResizeLeft},
        {"the last window-wide request wins",
         {{std::nullopt, C::ResizeLeft}, {std::nullopt, C::ResizeRight}},
         std::nullopt,
         C::ResizeRight},
        {"a captured hitbox counts", {{42, C::Crosshair}}, HitboxId{42}, C::Crosshair},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_cursor_style(c.requests, under_mouse, c.captured), c.expected) << c.name;
}

// ---- Dispatch through a real window ----

// A window of 800 by 600 whose root element runs `scene_` in prepaint, where tests register
// hitboxes, cursor requests and mouse listeners; every draw gives the hitboxes new ids.
class MouseDispatchTest : public ViewWindowTest {
protected:
    // The shared pointers are copied into the builder so the root element holds its own
    // references. Its prepaint reads *scene at each draw, so the function a test stores in scene_
    // runs on every frame, and an empty function is skipped.
    void open() {
        auto log = log_;
        auto scene = scene_;
        ViewWindowTest::open([log, scene](Window&, App&) {
            TestElement root("root", log);
            root.width = 800;
            root.height = 600;
            root.on_prepaint = [scene](Window& w, App& a) {
                if (*scene)
                    (*scene)(w, a);
            };
            return AnyElement(std::move(root));
        });
    }
    // Dispatches one input inside the window and returns the DispatchEventResult, which later
    // tests compare field by field.
    DispatchEventResult send(PlatformInput input) {
        return in_window([&](Window& w, App& a) { return w.dispatch_event(std::move(input), a); });
    }
    // Asks the live window. The answer follows key presses and mouse moves, not only the hit test.
    bool hovered(const Hitbox& hitbox) {
        return in_window([&](Window& w, App&) { return hitbox.is_hovered(w); });
    }
    // The optional button is reported as held during the move; the modifiers stay empty.
    static PlatformInput move_to(float x, float y, std::optional<MouseButton> button = std::nullopt) {
        return {MouseMoveEvent{at(x, y), button, {}}};
    }
    static PlatformInput key_down() { return {KeyDownEvent{*Keystroke::parse("a")}}; }
    // A drag of a plain value whose end is counted.
    AnyDrag drag(std::shared_ptr<int> ends) {
        // The drag shows a fresh View entity. Its handle goes into views_, so the entity stays
        // referenced for the rest of the test.
        Entity<View> view = app().new_entity<View>([](Context<View>&) { return View{}; });
        views_.push_back(view.into_any());
        // The value is a shared int 5 and the cursor offset is empty. Each end of this drag adds
        // one to *ends, which counts ends caused by mouse-up, replacement or reset.
        AnyDrag d{AnyView(view), std::make_shared<int>(5), {}};
        d.on_end = DragEndCallback([ends] { ++*ends; });
        return d;
    }

    // Passed to the root TestElement; no test in this suite reads it.
    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    // Shared with the root's prepaint hook, so whatever function it holds at draw time is the one
    // that runs.
    std::shared_ptr<std::function<void(Window&, App&)>> scene_ = std::make_shared<std::function<void(Window&, App&)>>();
    // Holds the entities made by drag().
    std::vector<AnyEntity> views_;
};

TEST_F(MouseDispatchTest, HoverFollowsTheMouseNotTheKeyboardWhileTheCursorStays) {
    // The scene overwrites *box on each draw because ids change every draw, so the test always
    // checks the hitbox of the last draw.
    auto box = std::make_shared<Hitbox>();
    *scene_ = [box](Window& w, App&) {
        *box = w.insert_hitbox(rect(0, 0, 100, 100), HitboxBehavior::Normal);
        w.set_cursor_style(CursorStyle::PointingHand, box->id);
    };
    open();
    in_window([](Window& w, App&) { w.set_active(true); });
    send(move_to(10, 10));
    // The redraw registers the hitbox under the mouse and resolves the cursor, which is then
    // pushed to the platform.
    redraw();
    EXPECT_TRUE(hovered(*box));
    EXPECT_EQ(platform().cursor_style(), CursorStyle::PointingHand);

    // A key-down hides hover, and neither a key-up nor a scroll brings it back.
    send(key_down());
    // No redraw is needed here: the key-down alone clears hover.
    EXPECT_FALSE(hovered(*box));
    send({KeyUpEvent{*Keystroke::parse("a")}});
    send({ScrollWheelEvent{at(10, 10), {}, {}, TouchPhase::Moved}});
    redraw();
    EXPECT_FALSE(hovered(*box));
    // The cursor still follows the hitbox under the mouse.
    EXPECT_EQ(in_window([](Window& w, App&) { return w.rendered_frame().cursor_style(w); }), CursorStyle::PointingHand);

    // Any mouse move brings hover back at once, and a mouse-down sent after another key-down keeps
    // it.
    send(move_to(11, 11));
    EXPECT_TRUE(hovered(*box));
    send(key_down());
    send({MouseDownEvent{MouseButton::Left, at(11, 11), {}, 1}});
    EXPECT_TRUE(hovered(*box));

    // Leaving the hitbox changes the hit test and the cursor; moving within the empty area
    // sets no cursor again.
    send(move_to(500, 500));
    EXPECT_FALSE(hovered(*box));
    EXPECT_EQ(platform().cursor_style(), CursorStyle::Arrow);
    // The number of cursor sets so far, so the next move can show that it adds none.
    int sets = platform().cursor_style_sets();
    send(move_to(501, 501));
    EXPECT_EQ(platform().cursor_style_sets(), sets);
}

TEST_F(MouseDispatchTest, EventsUpdateOnlyTheirPartOfTheWindowState) {
    open();
    Modifiers shift{.shift = true};
    Modifiers alt{.alt = true};
    // Per the expectations that follow, a move sets both position and modifiers, an exit sets only
    // the modifiers, a pressure event sets neither, and a modifiers change sets the modifiers and
    // caps lock.
    send({MouseMoveEvent{at(30, 40), std::nullopt, shift}});
    auto state = [&] {
        return in_window([](Window& w, App&) { return std::pair(w.mouse_position(), w.modifiers()); });
    };
    EXPECT_EQ(state(), std::pair(at(30, 40), shift));
    send({MouseExitEvent{at(900, 900), std::nullopt, alt}});
    EXPECT_EQ(state(), std::pair(at(30, 40), alt));
    send({MousePressureEvent{at(1, 1), 0.5f, PressureStage::Normal, shift}});
    EXPECT_EQ(state(), std::pair(at(30, 40), alt));
    send({ModifiersChangedEvent{shift, true}});
    EXPECT_EQ(state(), std::pair(at(30, 40), shift));
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.capslock(); }));
    // A long press takes its first point when it starts and its second point while it moves; a
    // touch drag takes its first point.
    send({LongPressEvent{at(5, 6), at(7, 8), TouchPhase::Started}});
    EXPECT_EQ(state().first, at(5, 6));
    send({LongPressEvent{at(5, 6), at(7, 8), TouchPhase::Moved}});
    EXPECT_EQ(state().first, at(7, 8));
    send({TouchDragEvent{at(1, 2), at(3, 4), TouchPhase::Moved}});
    EXPECT_EQ(state().first, at(1, 2));
    // A touch changes the modality; its touch-down report, a touch drag, moves the pointer.
    send({TouchEvent{0, 0.0f, 1, at(50, 50), std::nullopt, TouchPhase::Started}});
    EXPECT_EQ(state().first, at(50, 50));
    EXPECT_EQ(in_window([](Window& w, App&) { return w.input_modality(); }), InputModality::Touch);
}

// Listeners are registered outer then inner, so capture runs in registration order and bubble runs
// in reverse. The listener named by *stop_at both stops propagation and prevents default, and the
// result then reads {false, true} instead of {true, false}.
TEST_F(MouseDispatchTest, CaptureRootFirstThenBubbleInnermostFirstUntilStopped) {
    auto calls = std::make_shared<std::vector<std::string>>();
    auto stop_at = std::make_shared<std::string>();
    *scene_ = [calls, stop_at](Window& w, App&) {
        for (std::string name : {"outer", "inner"}) {
            w.on_mouse_event<MouseDownEvent>(
                [calls, stop_at, name](const MouseDownEvent&, DispatchPhase phase, Window& window, App& a) {
                    std::string entry = (phase == DispatchPhase::Capture ? "capture " : "bubble ") + name;
                    calls->push_back(entry);
                    if (entry == *stop_at) {
                        a.stop_propagation();
                        window.prevent_default();
                    }
                });
            // Listeners of other types never see the event.
            w.on_mouse_event<MouseUpEvent>(
                [calls](const MouseUpEvent&, DispatchPhase, Window&, App&) { calls->push_back("up"); });
        }
    };
    open();
    PlatformInput down{MouseDownEvent{MouseButton::Left, at(1, 1), {}, 1}};
    EXPECT_EQ(send(down), (DispatchEventResult{true, false}));
    EXPECT_EQ(*calls, (std::vector<std::string>{"capture outer", "capture inner", "bubble inner", "bubble outer"}));

    calls->clear();
    *stop_at = "capture outer";
    EXPECT_EQ(send(down), (DispatchEventResult{false, true}));
    EXPECT_EQ(*calls, (std::vector<std::string>{"capture outer"}));

    calls->clear();
    *stop_at = "bubble inner";
    send(down);
    // Stopping during bubble still lets every capture listener run first.
    EXPECT_EQ(*calls, (std::vector<std::string>{"capture outer", "capture inner", "bubble inner"}));

    // Both flags are reset for the next event.
    *stop_at = "";
    EXPECT_EQ(send(down), (DispatchEventResult{true, false}));
}

TEST_F(MouseDispatchTest, AListenerThatDrawsKeepsTheNewFramesListeners) {
    auto generation = std::make_shared<int>(0);
    auto heard = std::make_shared<std::vector<int>>();
    auto draw_in_listener = std::make_shared<bool>(true);
    *scene_ = [=](Window& w, App&) {
        // Each draw counts a generation and registers a move listener that keeps it. The first
        // listener to hear a move draws a new frame from inside the dispatch, and only once,
        // because std::exchange turns the flag off. The token that draw returns is cleared through
        // the App.
        int mine = ++*generation;
        w.on_mouse_event<MouseMoveEvent>([=](const MouseMoveEvent&, DispatchPhase phase, Window& window, App& a) {
            if (phase != DispatchPhase::Bubble)
                return;
            heard->push_back(mine);
            if (std::exchange(*draw_in_listener, false))
                std::move(window.draw(a)).clear(a);
        });
    };
    open();
    int first = *generation;
    send(move_to(1, 1));
    send(move_to(2, 2));
    // The first move was heard by the first frame's listener, which drew a second frame; the
    // second move reaches that frame's listener, not the list the dispatch had taken out.
    EXPECT_EQ(*heard, (std::vector<int>{first, first + 1}));
    // The draw inside the listener replaced the frame's listeners instead of adding to them, so
    // exactly one is left.
    EXPECT_EQ(in_window([](Window& w, App&) { return w.rendered_frame().mouse_listeners.size(); }), 1u);
}

TEST_F(MouseDispatchTest, DragsEndAtMouseUpEvenWhenPropagationStopped) {
    auto stop = std::make_shared<bool>(true);
    *scene_ = [stop](Window& w, App&) {
        // The listener checks that the drag is still active during mouse-up and stops propagation,
        // yet the drag must still end.
        w.on_mouse_event<MouseUpEvent>([stop](const MouseUpEvent&, DispatchPhase, Window&, App& a) {
            EXPECT_TRUE(a.active_drag().has_value());  // a drop listener sees the drag
            if (*stop)
                a.stop_propagation();
        });
    };
    open();
    redraw();
    auto ends = std::make_shared<int>(0);
    app().active_drag() = drag(ends);

    // Taken out and put back (as the draw does) does not end it.
    std::optional<AnyDrag> taken = std::exchange(app().active_drag(), std::nullopt);
    app().active_drag() = std::move(taken);
    // Resetting the moved-from optional must not count as an end either.
    taken.reset();
    EXPECT_EQ(*ends, 0);

    // A move during a drag refreshes the window with nothing under the mouse.
    ASSERT_FALSE(dirty());
    // The earlier redraw left the window clean, so the dirty flag seen next comes from this move.
    // The move is inside the window, and the drag stays active.
    send(move_to(700, 500, MouseButton::Left));
    EXPECT_TRUE(dirty());
    EXPECT_TRUE(app().active_drag().has_value());

    // A capture set before the mouse-up is cleared by it along with the drag.
    in_window([](Window& w, App&) { w.set_captured_hitbox(HitboxId{99}); });
    send({MouseUpEvent{MouseButton::Left, at(700, 500), {}, 1}});
    EXPECT_FALSE(app().active_drag().has_value());
    EXPECT_EQ(*ends, 1);
    EXPECT_EQ(in_window([](Window& w, App&) { return w.captured_hitbox(); }), std::nullopt);

    // Replacing a drag ends the one replaced.
    app().active_drag() = drag(ends);
    // Assigning over an active drag ends it, which brings the count to 2; the reset below ends the
    // last drag, which brings it to 3.
    app().active_drag() = drag(ends);
    EXPECT_EQ(*ends, 2);
    app().active_drag().reset();
    EXPECT_EQ(*ends, 3);
}

TEST_F(MouseDispatchTest, FileDragsBecomeMouseEventsAndAnInternalDrag) {
    auto seen = std::make_shared<std::vector<std::string>>();
    auto activations_at_up = std::make_shared<int>(-1);
    // Copied by value into the listeners so they can read the activation count at mouse-up.
    auto* platform_ptr = &platform();
    *scene_ = [=](Window& w, App&) {
        w.on_mouse_event<MouseMoveEvent>([=](const MouseMoveEvent& e, DispatchPhase phase, Window&, App& a) {
            if (phase == DispatchPhase::Bubble)
                seen->push_back(fmt::format("move {},{} left={} drag={}", e.position.x.value, e.position.y.value,
                                            e.pressed_button == MouseButton::Left, a.active_drag().has_value()));
        });
        w.on_mouse_event<MouseUpEvent>([=](const MouseUpEvent& e, DispatchPhase phase, Window&, App&) {
            if (phase != DispatchPhase::Bubble)
                return;
            *activations_at_up = platform_ptr->activations();
            seen->push_back(fmt::format("up clicks={} plain={}", e.click_count, e.modifiers == Modifiers{}));
        });
        w.on_mouse_event<FileDropEvent>([=](const FileDropEvent&, DispatchPhase phase, Window&, App&) {
            if (phase == DispatchPhase::Bubble)
                seen->push_back("file drop");
        });
    };
    open();
    ExternalPaths paths;
    paths.paths.push_back("/tmp/a.txt");
    // Entering with files starts an internal drag. Its value is the paths, its cursor offset is
    // the entry point and its view has the ExternalPaths entity type, and a synthetic left-button
    // move follows.
    send({FileDropEvent{FileDropEvent::Entered{at(10, 20), paths}}});
    ASSERT_TRUE(app().active_drag().has_value());
    auto value = std::static_pointer_cast<ExternalPaths>(app().active_drag()->value);
    EXPECT_EQ(*value, paths);
    EXPECT_EQ(app().active_drag()->cursor_offset, at(10, 20));
    EXPECT_EQ(app().active_drag()->view.entity_type(), TypeId::of<ExternalPaths>());

    send({FileDropEvent{FileDropEvent::Updated{at(15, 25)}}});
    int activations_before = platform().activations();
    // Dropping activates the platform before the synthetic mouse-up reaches listeners, which is
    // why the count is one above. It also ends the drag and moves the pointer to the drop point.
    // The FileDropEvent listener hears none of these three events; only the moves and the up do.
    send({FileDropEvent{FileDropEvent::Dropped{at(16, 26)}}});
    EXPECT_EQ(*activations_at_up, activations_before + 1);
    EXPECT_FALSE(app().active_drag().has_value());
    EXPECT_EQ(in_window([](Window& w, App&) { return w.mouse_position(); }), at(16, 26));
    EXPECT_EQ(*seen, (std::vector<std::string>{"move 10,20 left=true drag=true", "move 15,25 left=true drag=true",
                                               "up clicks=1 plain=true"}));

    // A file drag entering over an internal drag keeps the internal one; leaving drops it.
    seen->clear();
    auto ends = std::make_shared<int>(0);
    app().active_drag() = drag(ends);
    // Entering over an internal drag keeps that drag, whose entity type is View, but still sends a
    // move at (3, 4).
    send({FileDropEvent{FileDropEvent::Entered{at(3, 4), paths}}});
    EXPECT_EQ(app().active_drag()->view.entity_type(), TypeId::of<View>());
    redraw();
    // After the redraw left the window clean, exiting ends the internal drag through on_end, marks
    // the window dirty and reaches the FileDropEvent listener as itself.
    send({FileDropEvent{FileDropEvent::Exited{}}});
    EXPECT_FALSE(app().active_drag().has_value());
    EXPECT_EQ(*ends, 1);
    EXPECT_TRUE(dirty());
    EXPECT_EQ(*seen, (std::vector<std::string>{"move 3,4 left=true drag=true", "file drop"}));
}

TEST_F(MouseDispatchTest, ADragLeavesTheWindowAtMostOnce) {
    open();
    auto asked = std::make_shared<int>(0);
    auto with_provider = [&] {
        AnyDrag d = drag(std::make_shared<int>(0));
        // Counts how often the app asks for a payload to hand to the platform.
        d.external_payload = [asked](Window&, App&) -> std::optional<FileDragPaths> {
            ++*asked;
            return FileDragPaths{{{"/tmp/out.png", false}}};
        };
        return d;
    };

    // Inside the window, or without the left button, nothing is asked.
    app().active_drag() = with_provider();
    // (799, 599) is the last pixel inside 800 by 600. The two moves to (-1, 10) are outside, but
    // one has no button and the other holds the right button.
    send(move_to(799, 599, MouseButton::Left));
    send(move_to(-1, 10));
    send(move_to(-1, 10, MouseButton::Right));
    EXPECT_EQ(*asked, 0);

    // The platform refuses: the drag stays, and later moves outside do not try again.
    state_->external_drag_starts = false;
    // The platform declines the drag but still records the attempt in external_drags.
    send(move_to(800, 10, MouseButton::Left));
    send(move_to(10, -5, MouseButton::Left));
    // There is one ask for two moves outside, because a declined drag is not offered again.
    EXPECT_EQ(*asked, 1);
    EXPECT_TRUE(app().active_drag().has_value());
    EXPECT_EQ(state_->external_drags.size(), 1u);

    // Accepted: the drag is handed to the platform.
    state_->external_drag_starts = true;
    app().active_drag() = with_provider();
    redraw();
    // With a new drag and a redraw, the offer is made again. y = 600 is just past the bottom edge.
    send(move_to(10, 600, MouseButton::Left));
    EXPECT_EQ(*asked, 2);
    EXPECT_FALSE(app().active_drag().has_value());
    ASSERT_TRUE(platform_drag(app()).has_value());
    EXPECT_TRUE(platform_drag(app())->drag.has_value());
    EXPECT_TRUE(dirty());
    ASSERT_EQ(state_->external_drags.size(), 2u);
    EXPECT_EQ(state_->external_drags.back().entries.front().path, "/tmp/out.png");

    // Coming back over the window restores the same drag instead of making a new one.
    send({FileDropEvent{FileDropEvent::Entered{at(5, 5), ExternalPaths{}}}});
    ASSERT_TRUE(app().active_drag().has_value());
    EXPECT_EQ(app().active_drag()->view.entity_type(), TypeId::of<View>());
    // The system's drag session ends: both are gone.
    send({FileDropEvent{FileDropEvent::SessionEnded{}}});
    EXPECT_FALSE(app().active_drag().has_value());
    EXPECT_FALSE(platform_drag(app()).has_value());
}

TEST_F(MouseDispatchTest, AKeyWhileDirtyMeetsTheNewFrame) {
    // Counts draws through the root's prepaint.
    auto draws = std::make_shared<int>(0);
    *scene_ = [draws](Window&, App&) { ++*draws; };
    open();
    redraw();
    int before = *draws;
    send(key_down());  // the modality changes: a refresh, then the draw before dispatch
    EXPECT_EQ(*draws, before + 1);
    EXPECT_FALSE(dirty());
    send(key_down());  // clean: no draw
    EXPECT_EQ(*draws, before + 1);
}

}  // namespace
}  // namespace lumo::app_test
