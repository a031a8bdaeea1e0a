/*
 * Checks how the App comes up and how platform callbacks reach it. Construction off the main
 * thread aborts, and a fresh App has fixed starting values plus a tab-controller global. The
 * builder's quit mode and launch callback take effect at run. The fixture's app() leaves the App
 * borrowed until release(). A platform callback that arrives during that borrow either aborts or,
 * for a quit request, is turned away. After drop_app() the callbacks find no App and do nothing. A
 * parameterized suite runs one once-versus-always observer check over four platform-event lists.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumo/runtime/application.hpp"
#include "lumo/runtime/tab_controller.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo::app_test {
namespace {

using StartupTest = AppTest;

// The worker thread is joined inside the death statement, so the construction check runs in the
// child process; the pattern is anchored at the start and includes the newline, so the message
// must match exactly.
TEST_F(StartupTest, OffTheMainThreadStartUpStopsBeforeBuildingAnything) {
    EXPECT_DEATH(
        {
            std::thread worker([&] { (void)Application::with_platform(platform_ptr()); });
            worker.join();
        },
        "^must construct App on main thread\n");
}

// These are the defaults every test built on AppTest starts from.
TEST_F(StartupTest, BuiltAppHasItsInitialStateAndTheTabControllerGlobal) {
    App& a = app();
    EXPECT_EQ(a.pending_updates(), 0u);
    EXPECT_EQ(a.quit_mode_byte(), 0);
    EXPECT_FALSE(a.is_quitting());
    EXPECT_TRUE(a.propagate_event());
    EXPECT_FALSE(a.reduce_motion());
    EXPECT_EQ(a.cursor_hide_mode(), 2);
    EXPECT_EQ(a.window_count(), 0u);
    // 1024 × 1024 = 1048576 bytes, the same chunk size that the arena tests print in their
    // messages.
    EXPECT_EQ(a.event_arena().chunk_size(), 1024u * 1024u);
    EXPECT_TRUE(a.has_global<SystemWindowTabController>());
    EXPECT_EQ(*a.text_rendering_mode()->borrow(), TextRenderingMode::PlatformDefault);
    EXPECT_EQ(a.keyboard_layout().id(), "com.apple.keylayout.ABC");
    // The action registry already knows the no-op action by name before any window exists.
    EXPECT_TRUE(a.action_registry()->by_name().contains("ivk::NoAction"));
}

TEST_F(StartupTest, WithQuitModeStoresTheByteAndRunHandsTheAppToTheLaunchCallback) {
    // with_quit_mode consumes the Application and returns a configured one, so the fixture's
    // application() is moved from; byte 1 reads back below as QuitMode::OnLastWindowClose.
    Application configured = std::move(application()).with_quit_mode(1);
    int launched = 0;
    bool task_ran = false;
    // run calls the launch callback once with the App. The spawned task is only queued while the
    // callback runs, so task_ran is still false inside it and becomes true only by the time run
    // returns.
    std::move(configured).run([&](App& app) {
        ++launched;
        EXPECT_EQ(app.quit_mode(), QuitMode::OnLastWindowClose);
        // Work spawned at launch runs in the platform's event loop afterwards.
        app.spawn([&](AsyncApp&) -> task_runtime::Future<void> {
               task_ran = true;
               co_return;
           })
            .detach();
        EXPECT_FALSE(task_ran);
    });
    EXPECT_EQ(launched, 1);
    EXPECT_TRUE(task_ran);
}

// app() leaves the App borrowed, so configuring the Application aborts with the borrow message
// instead of building anything.
TEST_F(StartupTest, WithQuitModeWhileTheAppIsBorrowedIsFatal) {
    (void)app();
    EXPECT_DEATH((void)std::move(application()).with_quit_mode(1), "already borrowed");
}

// A refused mutable borrow comes back as an error value tagged BORROW_MUT_ERROR, not an abort, and
// it leaves the existing shared borrow in place.
TEST_F(StartupTest, TryBorrowMutDuringASharedBorrowFailsAndLeavesTheCellAsItWas) {
    AppCell& c = cell();
    {
        AppCell::Ref reading = c.borrow();
        Result<AppCell::RefMut> refused = c.try_borrow_mut();
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().is(BORROW_MUT_ERROR));
        EXPECT_TRUE(c.is_borrowed());
        AppCell::Ref second = c.borrow();  // shared borrows still allowed
    }
    // Both Ref guards ended with the block, so the cell is free again and a mutable borrow now
    // succeeds.
    EXPECT_FALSE(c.is_borrowed());
    EXPECT_TRUE(c.try_borrow_mut().has_value());
}

// The optional carries the App's answer to the platform's quit request. While the App is borrowed
// the answer is false and no quit observer runs; after release() the same request answers true and
// the observer runs exactly once.
TEST_F(StartupTest, QuitRequestWhileTheAppIsBorrowedSkipsTheShutdown) {
    int quit_observed = 0;
    Subscription observing = app().on_app_quit([&](App&) -> task_runtime::Future<void> {
        ++quit_observed;
        co_return;
    });
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(false));
    EXPECT_EQ(quit_observed, 0);
    release();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    EXPECT_EQ(quit_observed, 1);
}

// None of these calls may abort or reach the dropped App; quit still answers true, and menu
// validation answers false.
TEST_F(StartupTest, PlatformCallbacksAfterTheAppIsGoneDoNothing) {
    (void)application();
    drop_app();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    platform().set_keyboard_layout("com.apple.keylayout.French", "French");
    platform().set_thermal_state(ThermalState::Serious);
    platform().simulate_system_sleep();
    platform().simulate_system_wake();
    // The menu callbacks hold the App weakly too.
    EXPECT_EQ(platform().simulate_validate_app_menu_command(NoAction()), std::optional<bool>(false));
    platform().simulate_app_menu_action(NoAction());
    platform().simulate_will_open_app_menu();
}

// One of the four platform-event lists: how to register into it and how to fire it.
struct PlatformEventList {
    const char* name;
    // Pointer to the App member that subscribes an observer to this list; the test calls it as
    // (app().*registration)(observer).
    Subscription (App::*registration)(App::Observer);
    // Makes the test platform raise one event; n tells the two firings apart so that a value
    // really changes between them.
    std::function<void(lumo_test::TestPlatform&, int)> fire;
};

class PlatformEventTest : public AppTest, public ::testing::WithParamInterface<PlatformEventList> {};

// The false-returning observer is dropped after its first call, while the true-returning one
// stays, so two firings log once, always, always.
TEST_P(PlatformEventTest, AnObserverReturningFalseIsNotCalledAgain) {
    const PlatformEventList& list = GetParam();
    std::vector<std::string> calls;
    Subscription once = (app().*list.registration)([&](App&) {
        calls.push_back("once");
        return false;
    });
    Subscription always = (app().*list.registration)([&](App& app) {
        calls.push_back("always");
        // The callback runs with the App borrowed and outside any update.
        EXPECT_EQ(app.pending_updates(), 0u);
        return true;
    });
    app().update([](App&) {});  // activates them
    // The platform callback must borrow the App itself; firing while the test still held it would
    // abort, as the last test shows.
    release();
    list.fire(platform(), 1);
    list.fire(platform(), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"once", "always", "always"})) << list.name;
}

// Each entry pairs a name, used as the test-name suffix, with its registration member and its
// firing lambda.
const PlatformEventList PLATFORM_EVENT_LISTS[] = {
    {"keyboard_layout", &App::on_keyboard_layout_change,
     [](lumo_test::TestPlatform& p, int n) { p.set_keyboard_layout("layout." + std::to_string(n), "Layout"); }},
    {"thermal_state", &App::on_thermal_state_change,
     [](lumo_test::TestPlatform& p, int n) {
         // n = 1 sets Serious and n = 2 sets Nominal, so the two firings give two different
         // states.
         p.set_thermal_state(n == 1 ? ThermalState::Serious : ThermalState::Nominal);
     }},
    {"system_sleep", &App::on_system_sleep, [](lumo_test::TestPlatform& p, int) { p.simulate_system_sleep(); }},
    {"system_wake", &App::on_system_wake, [](lumo_test::TestPlatform& p, int) { p.simulate_system_wake(); }},
};

// The generator turns each entry's name into the suffix, e.g.
// Lists/PlatformEventTest.AnObserverReturningFalseIsNotCalledAgain/thermal_state.
INSTANTIATE_TEST_SUITE_P(Lists, PlatformEventTest, ::testing::ValuesIn(PLATFORM_EVENT_LISTS),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The observer reads the layout back through the App, so it sees the French id only if the layout
// is replaced before observers are called.
TEST_F(StartupTest, KeyboardLayoutChangeReplacesLayoutAndMapperBeforeTheObserversRun) {
    std::string seen;
    Subscription observing = app().on_keyboard_layout_change([&](App& app) {
        seen = app.keyboard_layout().id();
        return true;
    });
    app().update([](App&) {});
    release();
    platform().set_keyboard_layout("com.apple.keylayout.French", "French");
    EXPECT_EQ(seen, "com.apple.keylayout.French");
}

// Unlike the quit request, a sleep notification arriving during a borrow is not turned away but
// aborts.
TEST_F(StartupTest, APlatformCallbackWhileTheAppIsBorrowedIsFatal) {
    (void)app();
    EXPECT_DEATH(platform().simulate_system_sleep(), "already borrowed");
}

}  // namespace
}  // namespace lumo::app_test
