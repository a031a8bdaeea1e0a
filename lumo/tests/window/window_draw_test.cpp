/*
 * Tests window drawing through the app fixture. Each test opens an 800 by 600 window whose root
 * view builds a tree of test elements, and each element writes its layout, prepaint and paint
 * phases to one shared log. The tests then check that log, the scene of the swapped frames and the
 * counters kept on the test window state. The fixture's open wraps the build in a TestView,
 * in_window runs code inside update_window, and tick frees the App and simulates a platform frame
 * request. The cases cover phase order, clearing the arena after the hand-off, deferred draws, the
 * choice of overlay, tooltip placement, focus events and the cursor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/window/drag.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

using namespace std::chrono_literals;

// A window of 800 by 600 whose root view builds the tree the test gives.
class WindowDrawTest : public AppTest {
protected:
    using Build = std::function<AnyElement(Window&, App&)>;

    // Opens the window and keeps its handle and test state in the fixture, so that later in_window
    // and tick calls act on it. The view factory captures build by reference, so it must run
    // inside open_window while build is still in scope.
    AnyWindowHandle open(Build build, WindowOptions options = default_options()) {
        auto handle = app().open_window(std::move(options), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) { return TestView{std::move(build)}; });
        });
        EXPECT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(*handle);
        return *handle;
    }
    // Every element shares the fixture's log, so all phases land in one ordered list; the default
    // size is 10 by 10.
    TestElement element(std::string name, float width = 10, float height = 10) {
        TestElement e(std::move(name), log_);
        e.width = width;
        e.height = height;
        return e;
    }
    // A view that renders one fixed-size box (a tooltip, a drag, a prompt).
    AnyView box_view(std::string name, float width, float height) {
        // The render lambda captures by value, so it takes its own copy of the log pointer and
        // still writes to the same log.
        auto log = log_;
        Entity<TestView> view = app().new_entity<TestView>([&](Context<TestView>&) {
            return TestView{[=](Window&, App&) {
                TestElement e(name, log);
                e.width = width;
                e.height = height;
                return AnyElement(std::move(e));
            }};
        });
        // Holds the view in the fixture so that it outlives this call.
        views_.push_back(view.into_any());
        return AnyView(view);
    }
    // An element laid out as it would be under a deferring element, ready to be deferred.
    AnyElement laid_out(TestElement e, Window& w, App& a) {
        AnyElement any(std::move(e));
        // Lays the element out as a root at min-content in both axes, so it already has a layout
        // when defer_draw takes it.
        any.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, w, a);
        return any;
    }
    template <class F>
    auto in_window(F&& f) {
        // Dereferences the result of update_window, so the window must still be open; f's value is
        // passed back to the caller.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    // The platform calls in with the App free, as its callbacks do.
    void tick(RequestFrameOptions options = {}) {
        // release() runs before the simulated request so the request finds the App free.
        release();
        state_->simulate_request_frame(options);
    }
    void advance(Duration d) { platform().test_dispatcher()->advance_clock(d); }
    // Keeps matching log entries in the order they were logged.
    std::vector<std::string> entries_starting(std::string_view prefix) {
        std::vector<std::string> out;
        for (const std::string& e : log_->entries)
            if (e.starts_with(prefix))
                out.push_back(e);
        return out;
    }

    // Shared by every element and box view, so the tests read one sequence of phase entries across
    // the whole window.
    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    std::optional<AnyWindowHandle> window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
    std::vector<AnyEntity> views_;
};

// When open returns, the first frame has already been laid out, prepainted and painted, parent
// before children in each phase. Each paint entry names the prepaint whose state it received.
TEST_F(WindowDrawTest, OpeningDrawsTheFirstFrameAndClearsTheArenaAfter) {
    open([&](Window&, App&) { return AnyElement(std::move(element("root").child(element("a")).child(element("b")))); });
    EXPECT_EQ(log_->entries, (std::vector<std::string>{"layout root", "layout a", "layout b", "prepaint root",
                                                       "prepaint a", "prepaint b", "paint root (from prepaint root)",
                                                       "paint a (from prepaint a)", "paint b (from prepaint b)"}));
    // Nothing is left in the element arena once the draw has handed off its frame.
    EXPECT_EQ(app().element_arena().borrow()->len(), 0u);
    in_window([&](Window& w, App&) {
        // The frames were swapped: what was painted is the rendered frame's.
        EXPECT_EQ(w.rendered_frame().scene.quads().size(), 3u);
        EXPECT_TRUE(w.scene().quads().empty());
        EXPECT_TRUE(w.needs_present());
        EXPECT_FALSE(w.invalidator().is_dirty());
    });
    // The first frame is only handed to the platform by the next request.
    EXPECT_EQ(state_->draws, 0);
    tick();
    EXPECT_EQ(state_->draws, 1);
    EXPECT_EQ(state_->drawn_quads.size(), 3u);
}

// An element kept from the build outlives the arena's clear, so any later use of it aborts with
// the arena's message.
TEST_F(WindowDrawTest, ElementKeptPastTheHandOffStops) {
    // The threadsafe style re-runs the test binary for each death statement, which gtest advises
    // when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto kept = std::make_shared<std::optional<AnyElement>>();
    open([&, kept](Window&, App&) {
        kept->emplace(element("kept"));
        return AnyElement(element("root"));
    });
    EXPECT_DEATH(in_window([&](Window& w, App& a) { (*kept)->request_layout(w, a); }),
                 "attempted to dereference an ArenaRef after its Arena was cleared");
    // Drops the kept element before the fixture is torn down.
    kept->reset();
}

TEST_F(WindowDrawTest, ANotifiedViewMakesTheNextRequestDraw) {
    AnyWindowHandle window = open([&](Window&, App&) { return AnyElement(element("root")); });
    tick();  // presents the first frame
    tick();  // clean: neither draws nor presents
    EXPECT_EQ(state_->draws, 1);
    // Reads the entity id of the root view so the test can notify that view directly.
    EntityId root = in_window([](Window& w, App&) { return w.root_view()->entity_id(); });
    // Notifying the root view's entity is enough to mark the window's invalidator dirty.
    app().notify(root);
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
    // Clears the log so that its first entry comes from the redraw.
    log_->entries.clear();
    tick();
    EXPECT_EQ(state_->draws, 2);
    // The redraw starts over with layout from the root.
    EXPECT_EQ(log_->entries.front(), "layout root");
    (void)window;
}

// Deferred draws run lower priority first, and equal priorities keep the order they were requested
// in. Both prepaint and paint use that same order.
TEST_F(WindowDrawTest, DeferredDrawsRunByPriorityInBothPhases) {
    open([&](Window&, App&) {
        TestElement root = element("root");
        root.on_prepaint = [this](Window& w, App& a) {
            // Requested first, yet it runs after both priority 1 draws.
            w.defer_draw(laid_out(element("p2"), w, a), {}, 2);
            w.defer_draw(laid_out(element("p1 first"), w, a), {}, 1);
            w.defer_draw(laid_out(element("p1 second"), w, a), {}, 1);
        };
        return AnyElement(std::move(root));
    });
    EXPECT_EQ(entries_starting("prepaint p"),
              (std::vector<std::string>{"prepaint p1 first", "prepaint p1 second", "prepaint p2"}));
    EXPECT_EQ(entries_starting("paint p"),
              (std::vector<std::string>{"paint p1 first (from prepaint p1 first)",
                                        "paint p1 second (from prepaint p1 second)", "paint p2 (from prepaint p2)"}));
}

// Each nested element defers another from its own prepaint, so the chain never ends by itself. The
// draw aborts once more than ten deferred passes have been needed.
TEST_F(WindowDrawTest, DeferredDrawsNestedPastTenPassesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each deferred element defers another one from its own prepaint.
    std::function<AnyElement(Window&, App&)> nested = [&](Window& w, App& a) {
        TestElement e = element("nested");
        // Captures nested by reference; the std::function lives for the whole test.
        e.on_prepaint = [&](Window& prepainted, App& prepaint_app) {
            prepainted.defer_draw(nested(prepainted, prepaint_app), {}, 0);
        };
        return laid_out(std::move(e), w, a);
    };
    EXPECT_DEATH(open([&](Window&, App&) {
                     TestElement root = element("root");
                     root.on_prepaint = [&](Window& w, App& a) { w.defer_draw(nested(w, a), {}, 0); };
                     return AnyElement(std::move(root));
                 }),
                 "Exceeded maximum \\(10\\) deferred depth");
}

// ---- The overlay ----

struct TooltipCase {
    // Each case gives the mouse position, the tooltip's size and the origin the draw must place it
    // at.
    const char* name;
    Point<Pixels> mouse;
    Size<Pixels> size;
    Point<Pixels> expected_origin;
};

class TooltipPlacementTest : public WindowDrawTest, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(TooltipPlacementTest, TooltipsStayInsideTheViewport) {
    const TooltipCase& c = GetParam();
    open([&](Window&, App&) { return AnyElement(element("root")); });
    // The box view renders an element at exactly the tooltip size the case asks for.
    AnyView tip = box_view("tip", c.size.width.value, c.size.height.value);
    in_window([&](Window& w, App&) {
        // Requests tooltip 7 with a predicate that always reports it as visible.
        w.request_tooltip(TooltipRequest{7, tip, c.mouse, [](auto&, auto&, auto&) { return true; }});
    });
    // A tooltip is asked for during prepaint; here it is already in the frame being built.
    in_window([&](Window& w, App& a) {
        // draw returns a token, and the test must use it to clear the arena with the app.
        ArenaClearNeeded token = w.draw(a);
        std::move(token).clear(a);
        ASSERT_TRUE(w.tooltip_bounds().has_value());
        EXPECT_EQ(w.tooltip_bounds()->first, 7u);
        EXPECT_EQ(w.tooltip_bounds()->second, (Bounds<Pixels>{c.expected_origin, c.size}));
    });
}

// Traced numbers: Fits puts the origin one pixel past the mouse, at (101, 101). OverflowsRight
// would end at 750 + 1 + 100 = 851, past 800, so x becomes 750 - 1 - 100 = 649. A 900-wide tooltip
// fits on neither side, so x is 0. OverflowsBottom would end at 611, so y becomes 590 - 1 - 20 =
// 569.
INSTANTIATE_TEST_SUITE_P(
    Placement, TooltipPlacementTest,
    ::testing::Values(TooltipCase{"Fits", {px(100), px(100)}, {px(100), px(20)}, {px(101), px(101)}},
                      TooltipCase{"OverflowsRight", {px(750), px(100)}, {px(100), px(20)}, {px(649), px(101)}},
                      TooltipCase{"WiderThanRoomOnEitherSide", {px(50), px(100)}, {px(900), px(20)}, {px(0), px(101)}},
                      TooltipCase{"OverflowsBottom", {px(100), px(590)}, {px(100), px(20)}, {px(101), px(569)}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The second request's predicate reports it as not visible, so the earlier request with a true
// predicate is the one drawn.
TEST_F(WindowDrawTest, TheLatestVisibleTooltipWins) {
    open([&](Window&, App&) { return AnyElement(element("root")); });
    AnyView first = box_view("first", 10, 10);
    AnyView second = box_view("second", 10, 10);
    in_window([&](Window& w, App& a) {
        w.request_tooltip(TooltipRequest{1, first, {px(10), px(10)}, [](auto&, auto&, auto&) { return true; }});
        w.request_tooltip(TooltipRequest{2, second, {px(10), px(10)}, [](auto&, auto&, auto&) { return false; }});
        std::move(w.draw(a)).clear(a);
        ASSERT_TRUE(w.tooltip_bounds().has_value());
        EXPECT_EQ(w.tooltip_bounds()->first, 1u);
    });
    // Only the chosen tooltip is painted; the other is never laid out or painted.
    EXPECT_EQ(entries_starting("paint first").size(), 1u);
    EXPECT_TRUE(entries_starting("paint second").empty());
}

// Only one overlay is drawn. An active drag keeps the tooltip from even being laid out, and a
// prompt keeps out both the drag and the tooltip.
TEST_F(WindowDrawTest, OnlyOneOverlayPromptThenDragThenTooltip) {
    open([&](Window&, App&) { return AnyElement(element("root")); });
    AnyView tip = box_view("tip", 10, 10);
    AnyView dragged = box_view("dragged", 10, 10);
    AnyView prompt = box_view("prompt", 10, 10);
    auto draw_with_tooltip = [&] {
        log_->entries.clear();
        in_window([&](Window& w, App& a) {
            w.request_tooltip(TooltipRequest{1, tip, {px(10), px(10)}, [](auto&, auto&, auto&) { return true; }});
            std::move(w.draw(a)).clear(a);
        });
    };
    // Starts a drag whose view is the dragged box.
    app().active_drag() = AnyDrag{dragged, nullptr, {}};
    draw_with_tooltip();
    EXPECT_EQ(entries_starting("paint dragged").size(), 1u);
    EXPECT_TRUE(entries_starting("layout tip").empty());

    in_window([&](Window& w, App&) { w.set_prompt(prompt); });
    draw_with_tooltip();
    EXPECT_EQ(entries_starting("paint prompt").size(), 1u);
    EXPECT_TRUE(entries_starting("layout dragged").empty());
    EXPECT_TRUE(entries_starting("layout tip").empty());
    // Clears the app-wide drag so it does not stay set after this test.
    app().active_drag().reset();
}

// ---- Focus events and the cursor ----

TEST_F(WindowDrawTest, FocusEventsCarryBothPathsAndALostFocusRunsItsListenersFirst) {
    FocusHandle a_focus = app().focus_handle();
    FocusHandle b_focus = app().focus_handle();
    // Shared with the root's prepaint, so the test can change which focus the next draw claims.
    auto claimed = std::make_shared<std::optional<FocusId>>();
    open([&, claimed](Window& w, App&) {
        TestElement root = element("root");
        root.on_prepaint = [claimed](Window& prepainted, App&) {
            if (*claimed) {
                // Prepaint writes the claimed focus into both the next dispatch tree and the next
                // frame, and the draw compares these against the previous frame.
                prepainted.next_dispatch_tree().set_focus_id(**claimed);
                prepainted.next_frame().focus = *claimed;
            }
        };
        (void)w;
        return AnyElement(std::move(root));
    });
    std::vector<std::string> events;
    // Only path lengths are logged: 0 means no focus, 1 means a single focused node.
    auto path_text = [](const DispatchTree::FocusPath& path) { return std::to_string(path.size()); };
    Subscription focus_sub = in_window([&](Window& w, App& a) {
        // The window is made active before the listeners subscribe, and the first redraw then
        // reports the activation.
        w.set_active(true);
        return w.on_focus_change(a, [&](const WindowFocusEvent& e, Window&, App&) {
            events.push_back("change " + path_text(e.previous_focus_path) + "->" + path_text(e.current_focus_path));
            return true;
        });
    });
    Subscription lost_sub = in_window([&](Window& w, App& a) {
        return w.on_focus_lost(a, [&](Window&, App&) {
            events.push_back("lost");
            return true;
        });
    });
    auto redraw = [&] { in_window([&](Window& w, App& a) { std::move(w.draw(a)).clear(a); }); };
    redraw();  // the window becomes active: an event with empty paths
    events.clear();
    *claimed = a_focus.id();
    redraw();
    *claimed = b_focus.id();
    redraw();
    claimed->reset();
    redraw();
    redraw();  // nothing changed: no event
    // Focusing a gives 0->1 and moving to b gives 1->1. Clearing the focus runs the lost listener
    // before the change event 1->0, and the unchanged last redraw adds nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"change 0->1", "change 1->1", "lost", "change 1->0"}));
}

// A draw of an inactive window leaves the platform's cursor alone, while a draw of an active
// window sets it once.
TEST_F(WindowDrawTest, OnlyAnActiveWindowSetsTheCursor) {
    open([&](Window&, App&) { return AnyElement(element("root")); });
    int before = platform().cursor_style_sets();
    in_window([&](Window& w, App& a) {
        w.set_active(false);
        std::move(w.draw(a)).clear(a);
    });
    EXPECT_EQ(platform().cursor_style_sets(), before);
    in_window([&](Window& w, App& a) {
        w.set_active(true);
        std::move(w.draw(a)).clear(a);
    });
    EXPECT_EQ(platform().cursor_style_sets(), before + 1);
}

// Each call is forwarded once to the platform window and counted on its test state.
TEST_F(WindowDrawTest, ActivationAndMovesGoToThePlatformWindow) {
    open([&](Window&, App&) { return AnyElement(element("root")); });
    in_window([](Window& w, App&) {
        w.activate_window();
        w.start_window_move();
    });
    EXPECT_EQ(state_->activations, 1);
    EXPECT_EQ(state_->window_moves, 1);
}

}  // namespace
}  // namespace lumo::app_test
