/*
 * Checks how a window is built and torn down: where a new window is placed, what a failed open
 * leaves behind, which options reach the platform window, the state a new window starts from, how
 * platform callbacks feed the observer sets, and the order in which a dropped window releases its
 * parts. The fixture adds a display setter and a helper that runs code inside a window, and two
 * free helpers subscribe to each observer set. Tests act through the test platform's per-window
 * state and call release() before firing a callback so that the callback can reach the App.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/runtime/tab_controller.hpp"
#include "lumo/window/window_placement.hpp"
#include "lumo_test/test_display.hpp"
#include "runtime/app_fixture.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"
#include "window/observer_set.hpp"
#include "window/platform_window_state.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// The observer sets nothing in the framework subscribes to; a test plays the subscriber.
enum class Observers { Bounds, Appearance, ButtonLayout, Activation, FocusLost, PendingInput };

// Maps each enum value to its registration call: four go to the platform state's sets, FocusLost
// goes to the focus state, and PendingInput leaves the switch by its break and reaches the
// input-routing call after it.
Subscription observe(Window& window, App& app, Observers which, Window::Observer observer) {
    using Set = PlatformWindowState::Observers;
    switch (which) {
        case Observers::Bounds:
            return window.platform_state().observe(Set::Bounds, std::move(observer), app);
        case Observers::Appearance:
            return window.platform_state().observe(Set::Appearance, std::move(observer), app);
        case Observers::ButtonLayout:
            return window.platform_state().observe(Set::ButtonLayout, std::move(observer), app);
        case Observers::Activation:
            return window.platform_state().observe(Set::Activation, std::move(observer), app);
        case Observers::FocusLost:
            return window.focus_state().on_focus_lost(std::move(observer), app);
        case Observers::PendingInput:
            break;
    }
    return window.input_routing().observe_pending_input(std::move(observer), app);
}

// Kept apart from observe because visibility observers take the new visibility as their first
// argument.
Subscription observe_visibility(Window& window, App& app, Window::VisibilityObserver observer) {
    return window.platform_state().observe_visibility(std::move(observer), app);
}

class WindowConstructionTest : public AppTest {
protected:
    // One display of the size given, its usable area 25 pixels shorter at the top; none
    // without a size.
    void set_display(std::optional<Size<Pixels>> size) {
        std::vector<std::shared_ptr<lumo_test::TestDisplay>> displays;
        if (size)
            displays.push_back(std::make_shared<lumo_test::TestDisplay>(DisplayId{1}, Bounds<Pixels>{{}, *size}));
        // An empty list replaces any displays the platform had, so placement finds no display at
        // all.
        platform().set_displays(std::move(displays));
    }
    template <class F>
    void in_window(const AnyWindowHandle& handle, F&& f) {
        // The window must still be open: a failed update fails the test instead of silently
        // skipping f.
        ASSERT_TRUE(app().update_window(handle, [&](const AnyView&, Window& w, App& a) { f(w, a); }).has_value());
    }
    // Read through app(), so calling it borrows the App like any other fixture access.
    const SystemWindowTabController& tabs() { return app().global<SystemWindowTabController>(); }
};

// ---- Placement ----

struct PlacementCase {
    const char* name;
    std::optional<Size<Pixels>> display;
    std::optional<WindowBounds> active;  // the active window's placement
    // Only read when active is set; the active window is then removed before the new one opens.
    bool active_closed;                  // the active window is gone: its update fails
    // Left empty to let the placement rules choose.
    std::optional<WindowBounds> given;   // the options' bounds
    // Its bounds are compared with what the platform got at open, and its kind with the flags set
    // afterwards.
    WindowBounds expected;
};

const Size<Pixels> LAPTOP{px(1440), px(900)};  // usable area (0, 25), 1440 x 875
// The fitting case expects that proposal moved 25 right and down, (537, 197.5), the same step that
// takes an active window at (100, 100) to (125, 125).
const Size<Pixels> WIDE{px(2560), px(1440)};   // proposes 1536 x 1095 at (512, 172.5)

class PlacementTest : public WindowConstructionTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, TheNewWindowOpensWhereTheCascadeRulesSay) {
    const PlacementCase& c = GetParam();
    set_display(c.display);
    // The active window is opened first, reports the case's bounds and is made active, so the new
    // window cascades from it.
    if (c.active) {
        AnyWindowHandle active = open_window();
        window_state(active)->reported_window_bounds = *c.active;
        platform().set_active_window(active);
        if (c.active_closed)
            in_window(active, [](Window& w, App&) { w.remove_window(); });
    }
    WindowOptions options;
    options.window_bounds = c.given;
    AnyWindowHandle opened = open_window(options);
    auto state = window_state(opened);
    // params holds what was handed to the platform when the window was created, so only the
    // rectangle can be checked there.
    EXPECT_EQ(state->params.bounds, c.expected.bounds);
    // The variant is applied once the window is open.
    EXPECT_EQ(state->maximized, c.expected.kind == WindowBounds::Kind::Maximized);
    EXPECT_EQ(state->fullscreen, c.expected.kind == WindowBounds::Kind::Fullscreen);
}

// In the LAPTOP cases a window that would overflow resets only that axis to the usable area's
// origin: (700, 100) with 800 wide gives 725 + 800 = 1525 > 1440, so x becomes 0 and y keeps 100;
// (100, 400) with 600 tall gives 425 + 600 > 900, so y becomes 25 and x keeps 100. Given bounds
// are taken as they are, even where they overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(PlacementCase{"NothingKnown", std::nullopt, std::nullopt, false, std::nullopt,
                                    WindowBounds::Windowed(rect(0, 0, 1536, 1095))},
                      PlacementCase{"DisplayProposalFits", WIDE, std::nullopt, false, std::nullopt,
                                    WindowBounds::Windowed(rect(537, 197.5f, 1536, 1095))},
                      PlacementCase{"DisplayProposalOverflowsBoth", LAPTOP, std::nullopt, false, std::nullopt,
                                    WindowBounds::Windowed(rect(0, 25, 1440, 900))},
                      PlacementCase{"ActiveInside", LAPTOP, WindowBounds::Windowed(rect(100, 100, 800, 600)), false,
                                    std::nullopt, WindowBounds::Windowed(rect(125, 125, 800, 600))},
                      PlacementCase{"ActiveOverflowsX", LAPTOP, WindowBounds::Windowed(rect(700, 100, 800, 600)), false,
                                    std::nullopt, WindowBounds::Windowed(rect(0, 100, 800, 600))},
                      PlacementCase{"ActiveOverflowsY", LAPTOP, WindowBounds::Windowed(rect(100, 400, 800, 600)), false,
                                    std::nullopt, WindowBounds::Windowed(rect(100, 25, 800, 600))},
                      PlacementCase{"ActiveOverflowsBoth", LAPTOP, WindowBounds::Windowed(rect(700, 400, 800, 600)),
                                    false, std::nullopt, WindowBounds::Windowed(rect(0, 25, 800, 600))},
                      PlacementCase{"ActiveMaximized", LAPTOP, WindowBounds::Maximized(rect(100, 100, 800, 600)), false,
                                    std::nullopt, WindowBounds::Maximized(rect(125, 125, 800, 600))},
                      PlacementCase{"ActiveFullscreenOverflowsX", LAPTOP,
                                    WindowBounds::Fullscreen(rect(700, 100, 800, 600)), false, std::nullopt,
                                    WindowBounds::Fullscreen(rect(0, 100, 800, 600))},
                      PlacementCase{"ActiveWindowGoneFallsBackToTheDisplay", WIDE,
                                    WindowBounds::Windowed(rect(100, 100, 800, 600)), true, std::nullopt,
                                    WindowBounds::Windowed(rect(537, 197.5f, 1536, 1095))},
                      PlacementCase{"GivenBoundsUnchanged", LAPTOP, WindowBounds::Windowed(rect(100, 100, 800, 600)),
                                    false, WindowBounds::Windowed(rect(700, 400, 800, 600)),
                                    WindowBounds::Windowed(rect(700, 400, 800, 600))},
                      PlacementCase{"GivenMaximized", LAPTOP, std::nullopt, false,
                                    WindowBounds::Maximized(rect(10, 30, 400, 300)),
                                    WindowBounds::Maximized(rect(10, 30, 400, 300))}),
    [](const ::testing::TestParamInfo<PlacementCase>& case_info) { return std::string(case_info.param.name); });

// ---- Opening ----

TEST_F(WindowConstructionTest, AFailedOpenLeavesNoWindowNoSlotAndNoTabEntry) {
    // The count is taken before the open, so the check below proves the failed open adds no
    // platform window.
    std::size_t platform_windows = platform().windows().size();
    WindowOptions options = default_options();
    options.kind = WindowKind::PopUpWithOptions;  // the test platform refuses these
    auto failed = app().open_window(options, [](Window&, App& app) {
        // The build callback must not run when the platform refuses the window.
        ADD_FAILURE() << "no root view is built for a window that did not open";
        return app.new_entity<View>([](Context<View>&) { return View{}; });
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "popups are not supported on this platform");
    EXPECT_EQ(app().window_count(), 0u);
    EXPECT_EQ(platform().windows().size(), platform_windows);
    // The tab controller never heard of the failed window: it has no visibility state and no
    // groups.
    EXPECT_EQ(tabs().is_visible(), std::nullopt);
    EXPECT_TRUE(tabs().tab_groups().empty());

    // The next window takes the slot and is the one the tab controller hears of.
    AnyWindowHandle opened = open_window();
    // Only the new window is listed, so the failed open kept no slot of its own.
    EXPECT_EQ(app().windows(), std::vector<AnyWindowHandle>{opened});
    // The first window that opens gives the tab controller a visibility state, false.
    EXPECT_EQ(tabs().is_visible(), std::optional<bool>(false));
}

struct OptionsCase {
    const char* name;
    std::optional<WindowDecorations> decorations;
    WindowBackgroundAppearance background;
    std::optional<SharedText> app_id;
    // When no decorations are given, the Defaults case expects Server.
    WindowDecorations expected_decorations;
};

class OptionsTest : public WindowConstructionTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsTest, TheOptionsReachThePlatformAndTheOpenedWindow) {
    const OptionsCase& c = GetParam();
    WindowOptions options = default_options();
    options.window_decorations = c.decorations;
    options.window_background = c.background;
    options.app_id = c.app_id;
    options.titlebar = TitlebarOptions{SharedText("Tessal"), true, std::nullopt};
    options.window_min_size = Size<Pixels>{px(320), px(240)};
    options.tabbing_identifier = SharedText("launcher");
    options.is_resizable = false;
    options.focus = false;
    auto state = window_state(open_window(options));

    // These fields are checked in the creation parameters, while decorations, background and app
    // id are also checked on the window state after opening.
    EXPECT_EQ(state->params.titlebar->title, std::optional<SharedText>(SharedText("Tessal")));
    EXPECT_EQ(state->params.window_min_size, options.window_min_size);
    EXPECT_EQ(state->params.tabbing_identifier, options.tabbing_identifier);
    EXPECT_EQ(state->params.app_id, c.app_id);
    EXPECT_FALSE(state->params.is_resizable);
    EXPECT_FALSE(state->params.focus);
    EXPECT_EQ(state->decoration_mode, std::optional<WindowDecorations>(c.expected_decorations));
    EXPECT_EQ(state->background_appearance, c.background);
    // The shared app id reaches the platform state as a std::string.
    EXPECT_EQ(state->app_id, c.app_id ? std::optional<std::string>(c.app_id->str()) : std::nullopt);
    EXPECT_EQ(state->maps, 1);
    // The close, request-frame and platform callbacks are installed.
    EXPECT_TRUE(state->close.is_set());
    EXPECT_TRUE(state->request_frame.is_set());
    EXPECT_TRUE(state->resize.is_set());
    EXPECT_TRUE(state->toggle_tab_bar.is_set());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTest,
    ::testing::Values(OptionsCase{"Defaults", std::nullopt, WindowBackgroundAppearance::Opaque, std::nullopt,
                                  WindowDecorations::Server},
                      OptionsCase{"Given", WindowDecorations::Client, WindowBackgroundAppearance::Blurred,
                                  SharedText("com.tessal.launcher"), WindowDecorations::Client}),
    [](const ::testing::TestParamInfo<OptionsCase>& case_info) { return std::string(case_info.param.name); });

// Each value is read from the platform window when it opens: display 1, visible, not hovered,
// active and 800 x 600.
TEST_F(WindowConstructionTest, TheRecordStartsFromThePlatformWindowsState) {
    AnyWindowHandle handle = open_window();
    in_window(handle, [](Window& w, App&) {
        EXPECT_EQ(w.display_id(), std::optional<DisplayId>(DisplayId{1}));
        EXPECT_EQ(w.visibility(), WindowVisibility::Visible);
        EXPECT_FALSE(w.is_hovered());
        EXPECT_TRUE(w.is_active());  // the test platform makes a focused window active
        EXPECT_EQ(w.viewport_size(), (Size<Pixels>{px(800), px(600)}));
        // Until the first event clears it.
        EXPECT_TRUE(w.default_prevented());
    });
}

// ---- Callbacks and observers ----

TEST_F(WindowConstructionTest, AResizeReadsTheCurrentValuesAndRunsTheBoundsObservers) {
    // A resize ignores its arguments and reads the size, scale, display and mouse position from
    // the platform window again.
    AnyWindowHandle handle = open_window();
    auto state = window_state(handle);
    int bounds_runs = 0;
    Subscription observing;
    in_window(handle, [&](Window& w, App& a) {
        observing = observe(w, a, Observers::Bounds, [&](Window&, App&) {
            ++bounds_runs;
            return true;
        });
    });
    // These are changed after the subscription, so only the resize can bring them into the window.
    state->content_size = {px(1000), px(700)};
    state->scale_factor = 2.0f;
    // A null display gives the window no display id.
    state->display = nullptr;
    state->mouse_position = {px(5), px(6)};
    // in_window borrowed the App, so it must be let go before a platform callback can reach it.
    release();
    // Arguments that came late are not read.
    ASSERT_TRUE(state->resize.call(Size<Pixels>{px(1), px(1)}, 1.0f));
    in_window(handle, [&](Window& w, App&) {
        EXPECT_EQ(w.viewport_size(), (Size<Pixels>{px(1000), px(700)}));
        EXPECT_EQ(w.scale_factor(), 2.0f);
        EXPECT_EQ(w.display_id(), std::nullopt);
        EXPECT_EQ(w.mouse_position(), (Point<Pixels>{px(5), px(6)}));
        EXPECT_TRUE(w.is_refreshing());
        EXPECT_TRUE(w.invalidator().is_dirty());
    });
    // The resize runs the bounds observers once, and the move below runs them once more.
    EXPECT_EQ(bounds_runs, 1);
    // The in_window above borrowed the App again.
    release();
    ASSERT_TRUE(state->simulate_moved());
    EXPECT_EQ(bounds_runs, 2);
}

// A visibility equal to the stored one is dropped, so the second NotVisible reaches no observer.
TEST_F(WindowConstructionTest, TheSameVisibilityTwiceRunsTheObserversOnce) {
    AnyWindowHandle handle = open_window();
    auto state = window_state(handle);
    std::vector<WindowVisibility> seen;
    Subscription observing;
    in_window(handle, [&](Window& w, App& a) {
        observing = observe_visibility(w, a, [&](WindowVisibility v, Window&, App&) {
            seen.push_back(v);
            return true;
        });
    });
    release();
    state->simulate_visibility_change(WindowVisibility::NotVisible);
    state->simulate_visibility_change(WindowVisibility::NotVisible);
    state->simulate_visibility_change(WindowVisibility::Visible);
    EXPECT_EQ(seen, (std::vector<WindowVisibility>{WindowVisibility::NotVisible, WindowVisibility::Visible}));
}

TEST_F(WindowConstructionTest, AKeyStatusChangeRunsActivationAndBoundsObserversAndRefreshes) {
    // With no displays the window opens without a display.
    platform().set_displays({});
    AnyWindowHandle handle = open_window();
    auto state = window_state(handle);
    state->tabbed_windows.emplace();  // the tab controller knows the window from here on
    std::vector<std::string> runs;
    std::vector<Subscription> observing;
    in_window(handle, [&](Window& w, App& a) {
        observing.push_back(observe(w, a, Observers::Activation, [&](Window& observed, App&) {
            // The observer sees is_active already false, so the state is stored before the
            // observers run.
            runs.push_back(observed.is_active() ? "active" : "inactive");
            return true;
        }));
        observing.push_back(observe(w, a, Observers::Bounds, [&](Window&, App&) {
            runs.push_back("bounds");
            return true;
        }));
        // Cleared here so that the dirty flag checked at the end can only come from the status
        // change.
        w.invalidator().set_dirty(false);
    });
    release();
    state->simulate_active_status_change(false);
    // Activation observers run before the bounds observers.
    EXPECT_EQ(runs, (std::vector<std::string>{"inactive", "bounds"}));
    in_window(handle, [](Window& w, App&) { EXPECT_TRUE(w.invalidator().is_dirty()); });
}

TEST_F(WindowConstructionTest, AnAppearanceChangeWhileTheAppIsBorrowedTakesEffectAfterwards) {
    AnyWindowHandle handle = open_window();
    auto state = window_state(handle);
    int runs = 0;
    Subscription observing;
    in_window(handle, [&](Window& w, App& a) {
        observing = observe(w, a, Observers::Appearance, [&](Window&, App&) {
            ++runs;
            return true;
        });
    });
    // Runs and flushes any work queued by opening and subscribing, then resets the counter so only
    // the appearance change is counted.
    app().update([](App&) {});
    platform().test_dispatcher()->run_until_parked();
    runs = 0;
    // The fixture still holds the App.
    ASSERT_TRUE(state->simulate_appearance_change(WindowAppearance::Dark));
    // No observer has run yet because the App is still borrowed.
    EXPECT_EQ(runs, 0);
    release();
    // The queued change runs once the App is free and the dispatcher runs its pending work.
    platform().test_dispatcher()->run_until_parked();
    EXPECT_EQ(runs, 1);
    // The stored appearance also changes only through that queued work.
    in_window(handle, [](Window& w, App&) { EXPECT_EQ(w.appearance(), WindowAppearance::Dark); });
}

TEST_F(WindowConstructionTest, CloseDropsTheWindowAndThenItsTab) {
    // Both windows sit in one tab group, keyed by the first window's id.
    AnyWindowHandle handle = open_window();
    AnyWindowHandle other = open_window();
    ASSERT_TRUE(app().update([&](App& app) {
        SystemWindowTabController::add_tab(
            app, handle.window_id, {SystemWindowTab(SharedText("a"), handle), SystemWindowTab(SharedText("b"), other)});
        return true;
    }));
    auto state = window_state(handle);
    release();
    ASSERT_TRUE(state->simulate_close());
    EXPECT_TRUE(state->dropped);
    // The window list loses the closed window, and its tab is removed after the drop.
    EXPECT_EQ(app().windows(), std::vector<AnyWindowHandle>{other});
    ASSERT_EQ(tabs().tab_groups().size(), 1u);
    // The group survives with only the other window's tab.
    ASSERT_EQ(tabs().tab_groups().begin()->second.size(), 1u);
    EXPECT_EQ(tabs().tab_groups().begin()->second[0].id, other.window_id);
}

// ---- Release order ----

struct Sentinel {
    // Shared, so the log outlives every sentinel and each destructor can append to it.
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    // Appends the name on destruction, so the log records the order in which the window's sets
    // free their observers.
    ~Sentinel() { log->push_back(name); }
};

TEST_F(WindowConstructionTest, DroppingTheWindowReleasesItsPartsInTheRecordsOrder) {
    auto log = std::make_shared<std::vector<std::string>>();
    AnyWindowHandle handle = open_window();
    // The platform window's drop is logged under its own name.
    window_state(handle)->on_drop = [log] { log->push_back("platform window"); };
    // Detached, so that only the window holds the sets.
    auto keep = [&](std::string name) { return std::shared_ptr<Sentinel>(new Sentinel{log, std::move(name)}); };
    in_window(handle, [&](Window& w, App& a) {
        using O = Observers;
        // detach() keeps the registration alive without a Subscription in the test.
        w.on_focus_change(a, [s = keep("focus listeners")](const WindowFocusEvent&, Window&, App&) {
             return true;
         }).detach();
        // Registered out of order, so the order seen is the window's, not the registration's.
        for (auto [which, name] :
             {std::pair{O::PendingInput, "pending-input observers"}, std::pair{O::Activation, "activation observers"},
              std::pair{O::ButtonLayout, "button-layout observers"}, std::pair{O::Appearance, "appearance observers"},
              std::pair{O::Bounds, "bounds observers"}, std::pair{O::FocusLost, "focus-lost listeners"}})
            observe(w, a, which, [s = keep(name)](Window&, App&) { return true; }).detach();
        observe_visibility(w, a, [s = keep("visibility observers")](WindowVisibility, Window&, App&) {
            return true;
        }).detach();
    });
    // Nothing has been released while the window is open.
    EXPECT_TRUE(log->empty());
    // Removing the window drops it, and with it every set registered above.
    in_window(handle, [](Window& w, App&) { w.remove_window(); });
    // The platform window goes first, then the focus listeners, then the observer sets in this
    // fixed order, which differs from the order of registration.
    EXPECT_EQ(*log,
              (std::vector<std::string>{"platform window", "focus listeners", "focus-lost listeners",
                                        "bounds observers", "appearance observers", "button-layout observers",
                                        "visibility observers", "activation observers", "pending-input observers"}));
}

}  // namespace
}  // namespace lumo::app_test
