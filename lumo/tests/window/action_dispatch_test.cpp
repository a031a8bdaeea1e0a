// Action dispatch through a window: the global listeners around the capture and bubble phases
// of the focused path, the focus captured when the dispatch is queued, and the cursor hidden
// after an action handled from the keyboard.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumo_test/log_capture.hpp"
#include "window/dispatch_fixture.hpp"
#include "window/input_routing.hpp"

namespace lumo::app_test {
namespace {

// Ping carries no data, so every two instances compare equal.
struct Ping final : ActionBase<Ping> {
    static constexpr std::string_view NAME = "action_dispatch_test::Ping";
    friend bool operator==(const Ping&, const Ping&) noexcept { return true; }
};

// What a listener does besides logging: asks for propagation in bubble (Pass), stops it in
// capture, or handles the action in bubble by leaving the cleared flag alone.
enum class Does { Pass, StopInCapture, HandleInBubble };

// The where field picks the place lay_out attaches the listener, and name is the prefix of each
// entry the listener writes to the log.
struct Listener {
    std::string where;  // "global", "root", "outer" or "inner"
    std::string name;
    Does does = Does::Pass;
};

// In bubble, both Pass and StopInCapture set the propagate flag again. Only HandleInBubble leaves
// it cleared, and the expected logs treat that as the action being handled, with nothing outward
// of that listener running.
void act(Does does, DispatchPhase phase, App& app) {
    if (phase == DispatchPhase::Capture && does == Does::StopInCapture)
        app.stop_propagation();
    if (phase == DispatchPhase::Bubble && does != Does::HandleInBubble)
        app.set_propagate_event(true);
}

// For example, ("o1", Capture) gives "o1 capture", the form the expected logs are written in.
std::string entry(const std::string& name, DispatchPhase phase) {
    return name + (phase == DispatchPhase::Capture ? " capture" : " bubble");
}

class WindowActionDispatchTest : public DispatchWindowTest {
protected:
    // Root (node 0) above the element's node ("outer", focusable) above "inner" (focusable).
    void lay_out(const std::vector<Listener>& listeners) {
        // Global listeners go on the app, not the tree, in list order. The cases expect them in
        // that order for capture and in reverse order for bubble.
        for (const Listener& l : listeners)
            if (l.where == "global")
                app().on_action(action_type_id<Ping>(), [this, l](const Action&, DispatchPhase phase, App& app) {
                    log_.push_back(entry(l.name, phase));
                    act(l.does, phase, app);
                });
        // Captures the listener list and both ids by value, so the closure needs nothing from this
        // call's stack when build runs it.
        build([this, listeners, outer = outer_.id(), inner = inner_->id()](Window& w, App&) {
            DispatchTree& tree = w.next_dispatch_tree();
            // Each call wraps a fresh copy of l in a shared callable, the form that node listener
            // lists hold.
            auto listener = [this](const Listener& l) {
                return std::make_shared<UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>>(
                    [this, l](const Action&, DispatchPhase phase, Window&, App& app) {
                        log_.push_back(entry(l.name, phase));
                        act(l.does, phase, app);
                    });
            };
            // Setting outer's focus id on the current node first means that tree.on_action places
            // "outer" listeners on that node. "root" listeners go straight into node 0's list
            // instead.
            tree.set_focus_id(outer);
            for (const Listener& l : listeners) {
                if (l.where == "root")
                    tree.node_mut(DispatchNodeId{0}).action_listeners.push_back({action_type_id<Ping>(), listener(l)});
                else if (l.where == "outer")
                    tree.on_action(action_type_id<Ping>(), listener(l));
            }
            // Opens the child node that takes inner's focus id and listeners. pop_node returns to
            // the outer node before the frame ends.
            tree.push_node();
            tree.set_focus_id(inner);
            for (const Listener& l : listeners)
                if (l.where == "inner")
                    tree.on_action(action_type_id<Ping>(), listener(l));
            tree.pop_node();
        });
    }
    // Queues the action with the focus given and lets the flush at the end of the update run it.
    void dispatch(std::optional<FocusHandle> focus) {
        // The dispatch is only queued inside the update, so an empty log here shows that no
        // listener ran synchronously.
        in_window([&](Window& w, App& a) {
            if (focus)
                w.focus(*focus, a);
            w.dispatch_action(std::make_unique<Ping>(), a);
            // The log is still empty at this point; the flush that runs the listeners comes after
            // this closure returns.
            EXPECT_TRUE(log_.empty()) << "dispatched before the flush";
        });
    }

    // inner_ is optional so a test can drop its handle with reset() while the tree still holds its
    // id.
    FocusHandle outer_ = app().focus_handle();
    std::optional<FocusHandle> inner_{app().focus_handle()};
    Log log_;
};

struct PropagationCase {
    std::string name;
    std::vector<Listener> listeners;
    Log expected;
    // propagate_after is the app's propagate flag that the test expects once the flush has run the
    // action.
    bool propagate_after;
};

class WindowActionPropagationTest : public WindowActionDispatchTest,
                                    public ::testing::WithParamInterface<PropagationCase> {};

TEST_P(WindowActionPropagationTest, ListenersRunInPhaseOrderUntilOneHandlesTheAction) {
    const PropagationCase& c = GetParam();
    lay_out(c.listeners);
    // Focusing inner puts root, outer and inner on the dispatch path.
    dispatch(*inner_);
    EXPECT_EQ(log_, c.expected);
    EXPECT_EQ(app().propagate_event(), c.propagate_after);
}

// In AllPropagating, node listeners on the same node keep list order in both phases (o1 then o2),
// while global bubble reverses (g2 then g1). A stop in capture ends the dispatch before any bubble
// listener runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowActionPropagationTest,
    ::testing::Values(
        PropagationCase{"NoListeners", {}, {}, true},
        PropagationCase{"BubbleListenerWithoutPropagationStopsEverythingOutward",
                        {{"global", "g"}, {"root", "r"}, {"outer", "o"}, {"inner", "i", Does::HandleInBubble}},
                        {"g capture", "r capture", "o capture", "i capture", "i bubble"},
                        false},
        PropagationCase{
            "AllPropagatingReachTheGlobalBubbleNewestFirst",
            {{"global", "g1"}, {"global", "g2"}, {"root", "r"}, {"outer", "o1"}, {"outer", "o2"}, {"inner", "i"}},
            {"g1 capture", "g2 capture", "r capture", "o1 capture", "o2 capture", "i capture", "i bubble", "o1 bubble",
             "o2 bubble", "r bubble", "g2 bubble", "g1 bubble"},
            true},
        PropagationCase{"ARootCaptureStopEndsTheWholeDispatch",
                        {{"global", "g"}, {"root", "r", Does::StopInCapture}, {"inner", "i"}},
                        {"g capture", "r capture"},
                        false},
        PropagationCase{"AGlobalCaptureStopEndsTheWholeDispatch",
                        {{"global", "g1", Does::StopInCapture}, {"global", "g2"}, {"inner", "i"}},
                        {"g1 capture"},
                        false},
        PropagationCase{"TheNewestGlobalBubbleListenerThatHandlesItEndsTheDispatch",
                        {{"global", "g1"}, {"global", "g2", Does::HandleInBubble}},
                        {"g1 capture", "g2 capture", "g2 bubble"},
                        false}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(WindowActionDispatchTest, AFocusDroppedBeforeTheDispatchIsQueuedSendsItToTheRootAlone) {
    // Only root listeners run here, although inner's node is still in the rendered frame: a
    // dropped handle no longer routes to its node.
    lay_out({{"root", "r"}, {"outer", "o"}, {"inner", "i"}});
    // Dropped, but not yet released by a flush: the inner node is still in the rendered frame.
    in_window([&](Window& w, App& a) {
        w.focus(*inner_, a);
        inner_.reset();
        w.dispatch_action(std::make_unique<Ping>(), a);
    });
    EXPECT_EQ(log_, (Log{"r capture", "r bubble"}));
}

// Focus moves to outer after queuing, yet inner's listeners still run. The path is fixed when
// dispatch_action is called, not at the flush.
TEST_F(WindowActionDispatchTest, TheQueuedActionFollowsTheFocusOfItsDispatchNotTheFocusAtTheFlush) {
    lay_out({{"root", "r"}, {"outer", "o"}, {"inner", "i"}});
    in_window([&](Window& w, App& a) {
        w.focus(*inner_, a);
        w.dispatch_action(std::make_unique<Ping>(), a);
        // Same update: the flush that runs the action comes after this move.
        w.focus(outer_, a);
    });
    EXPECT_EQ(log_, (Log{"r capture", "o capture", "i capture", "i bubble", "o bubble", "r bubble"}));
}

// The first pass uses Mouse and the second Keyboard. With the handling inner listener, only the
// keyboard pass ends with the cursor hidden.
TEST_F(WindowActionDispatchTest, AHandledActionHidesTheCursorAfterAKeyButNotAfterAClick) {
    lay_out({{"inner", "i", Does::HandleInBubble}});
    for (auto [modality, visible] :
         {std::pair{InputModality::Mouse, true}, std::pair{InputModality::Keyboard, false}}) {
        // A simulated mouse move before each pass makes the cursor visible again, so each check
        // starts from the same state.
        platform().simulate_mouse_moved();
        in_window([&](Window& w, App&) { w.input_routing().set_modality(modality); });
        dispatch(*inner_);
        EXPECT_EQ(platform().is_cursor_visible(), visible);
        // The log is cleared so that the EXPECT in dispatch finds it empty on the next pass.
        log_.clear();
    }
    // Unhandled: the cursor stays.
    platform().simulate_mouse_moved();
    // The layout is rebuilt with a passing listener, so the action goes unhandled and the cursor
    // must stay visible.
    lay_out({{"inner", "i"}});
    dispatch(*inner_);
    EXPECT_TRUE(platform().is_cursor_visible());
}

TEST_F(WindowActionDispatchTest, AGlobalListenerAddedDuringCaptureTakesPartInTheBubblePhase) {
    // The listener registers "late" only during capture and keeps propagation on in both phases.
    app().on_action(action_type_id<Ping>(), [this](const Action&, DispatchPhase phase, App& app) {
        log_.push_back(entry("first", phase));
        if (phase == DispatchPhase::Capture)
            app.on_action(action_type_id<Ping>(), [this](const Action&, DispatchPhase late_phase, App& late_app) {
                log_.push_back(entry("late", late_phase));
                late_app.set_propagate_event(true);
            });
        app.set_propagate_event(true);
    });
    lay_out({});
    dispatch(std::nullopt);
    // "late" misses the capture phase it was added in, but runs in bubble ahead of "first", the
    // newest global first.
    EXPECT_EQ(log_, (Log{"first capture", "late bubble", "first bubble"}));
}

TEST_F(WindowActionDispatchTest, AWindowGoneBeforeTheFlushIsLoggedOnce) {
    // The capture collects the log messages emitted while this test runs.
    lumo_test::LogCapture logs;
    lay_out({{"root", "r"}});
    in_window([&](Window& w, App& a) {
        w.dispatch_action(std::make_unique<Ping>(), a);
        // Removing the window in the same update means the queued action finds no window when the
        // flush runs.
        w.remove_window();
    });
    EXPECT_TRUE(log_.empty());
    std::vector<std::string> errors = logs.messages("lumo::window");
    ASSERT_EQ(errors.size(), 1u);
    // The single "lumo::window" message ends with "window not found" and names this test file, so
    // it carries the caller's source location.
    EXPECT_TRUE(errors[0].ends_with("window not found")) << errors[0];
    EXPECT_TRUE(errors[0].find("action_dispatch_test.cpp") != std::string::npos) << errors[0];
}

TEST_F(WindowActionDispatchTest, AnActionIsUnavailableOffTheFocusedPath) {
    lay_out({{"inner", "i"}});
    in_window([&](Window& w, App& a) {
        w.focus(outer_, a);
        // With focus on outer, inner's Ping listener is off the focused path, so the action is not
        // available. Moving focus to inner makes it available.
        EXPECT_FALSE(w.is_action_available(Ping{}, a));
        w.focus(*inner_, a);
        EXPECT_TRUE(w.is_action_available(Ping{}, a));
    });
}

}  // namespace
}  // namespace lumo::app_test
