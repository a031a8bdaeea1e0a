/*
 * Tests the App's services: action dispatch through global listeners and the active window, reduce
 * motion, calls passed on to the test platform, credentials, notification responses, spawning
 * while quitting, drag hand-off between App and platform, and shutdown. The fixture's app() keeps
 * the App borrowed, so every test that plays a platform callback or drives the dispatcher first
 * calls release(); the callback borrows the App itself, and a later app() borrows it again. Drag
 * hand-off cases are table-driven, and ShutdownTest shortens the quit timeout through tuning_
 * before the App is built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/drag.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "runtime/app_modes.hpp"
#include "window/window_parts.hpp"

namespace lumo::app_test {
namespace {

using Log = std::vector<std::string>;

// An action carrying no data: build ignores its JSON, and any two Pings compare equal.
class Ping final : public ActionBase<Ping> {
public:
    static constexpr std::string_view NAME = "app_test::Ping";
    static Result<BoxedAction> build(nlohmann::json) { return std::make_unique<Ping>(); }
    friend bool operator==(const Ping&, const Ping&) noexcept { return true; }
};

class ActionDispatchTest : public AppTest {
protected:
    // A global listener that logs "<name> capture|bubble" and may stop propagation in a phase.
    void listen(std::string name, Log& log, std::optional<DispatchPhase> stop_in = std::nullopt) {
        app().on_action(action_type_id<Ping>(),
                        [name, &log, stop_in](const Action& action, DispatchPhase phase, App& app) {
                            EXPECT_EQ(action.name(), "app_test::Ping");
                            log.push_back(name + (phase == DispatchPhase::Capture ? " capture" : " bubble"));
                            // stop_in defaults to nullopt, which equals neither phase, so a
                            // listener stops propagation only when a phase is given.
                            if (stop_in == phase)
                                app.stop_propagation();
                        });
    }
};

// With no window the dispatch runs at once over the global listeners: capture in registration
// order, then bubble in reverse.
TEST_F(ActionDispatchTest, WithoutAWindowGlobalListenersRunCaptureInOrderThenBubbleInReverse) {
    Log log;
    listen("a", log);
    listen("b", log);
    app().dispatch_action(Ping());
    EXPECT_EQ(log, (Log{"a capture", "b capture", "b bubble", "a bubble"}));
}

TEST_F(ActionDispatchTest, StoppingInCaptureSkipsLaterListenersAndTheWholeBubblePhase) {
    Log log;
    // a stops in capture, so b's capture and the entire bubble phase are skipped.
    listen("a", log, DispatchPhase::Capture);
    listen("b", log);
    app().dispatch_action(Ping());
    EXPECT_EQ(log, (Log{"a capture"}));
}

TEST_F(ActionDispatchTest, StoppingInBubbleSkipsTheEarlierListeners) {
    Log log;
    listen("a", log);
    // Bubble runs b before a, so b stopping there leaves only a's bubble out.
    listen("b", log, DispatchPhase::Bubble);
    app().dispatch_action(Ping());
    EXPECT_EQ(log, (Log{"a capture", "b capture", "b bubble"}));
}

TEST_F(ActionDispatchTest, AListenerRegisteredDuringCaptureJoinsTheBubblePhaseOneDuringBubbleWaits) {
    Log log;
    int dispatches = 0;
    app().on_action(action_type_id<Ping>(), [&](const Action&, DispatchPhase phase, App& app) {
        log.push_back(phase == DispatchPhase::Capture ? "first capture" : "first bubble");
        // Listeners are added only during the first dispatch; the second dispatch adds none and
        // just runs the four that exist.
        if (dispatches != 1)
            return;
        // The first dispatch adds one listener in each phase.
        std::string name = phase == DispatchPhase::Capture ? "from capture" : "from bubble";
        app.on_action(action_type_id<Ping>(), [&log, name](const Action&, DispatchPhase inner_phase, App&) {
            log.push_back(name + (inner_phase == DispatchPhase::Capture ? " capture" : " bubble"));
        });
    });
    dispatches = 1;
    app().dispatch_action(Ping());
    // The listener added in capture already runs in that dispatch's bubble, ahead of the first
    // listener because bubble goes newest first; the one added during bubble does not run until
    // the next dispatch.
    EXPECT_EQ(log, (Log{"first capture", "from capture bubble", "first bubble"}));
    log.clear();
    dispatches = 2;
    app().dispatch_action(Ping());
    EXPECT_EQ(log, (Log{"first capture", "from capture capture", "from bubble capture", "from bubble bubble",
                        "from capture bubble", "first bubble"}));
}

TEST_F(ActionDispatchTest, NoWindowAndNoListenerDoesNothingAndLogsNothing) {
    lumo_test::LogCapture capture;
    app().dispatch_action(Ping());
    EXPECT_TRUE(capture.records().empty());
    // Availability is false here as well, since there is neither a window nor a listener.
    EXPECT_FALSE(app().is_action_available(Ping()));
}

TEST_F(ActionDispatchTest, ThroughTheActiveWindowTheDispatchIsQueuedAndRunsInAWindowUpdate) {
    AnyWindowHandle window = open_window();
    platform().set_active_window(window);
    Log log;
    app().on_action(action_type_id<Ping>(), [&](const Action&, DispatchPhase phase, App& app) {
        log.push_back(fmt::format("{} in window update {}", phase == DispatchPhase::Capture ? "capture" : "bubble",
                                  app.window_update_stack().size()));
    });
    app().update([](App& app) {
        app.dispatch_action(Ping());
        // With an active window, the dispatch is deferred as one effect and runs at the flush,
        // inside a single window update.
        EXPECT_EQ(app.pending_effect_count(), 1u);  // the deferred dispatch
    });
    EXPECT_EQ(log, (Log{"capture in window update 1", "bubble in window update 1"}));
}

TEST_F(ActionDispatchTest, AnActiveWindowThatCannotBeUpdatedIsLoggedAndDiscarded) {
    lumo_test::LogCapture capture;
    AnyWindowHandle window = open_window();
    // The window removes itself, so when it is later made active the dispatch cannot update it.
    ASSERT_TRUE(app().update_window(window, [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    platform().set_active_window(window);
    Log log;
    listen("a", log);
    app().dispatch_action(Ping());
    // The listener is never called; the failure shows up only as one Error record from the app's
    // source file.
    EXPECT_TRUE(log.empty());
    auto errors = capture.messages(log::APP);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "window not found");
    EXPECT_EQ(capture.records()[0].level, log::Level::Error);
    EXPECT_NE(capture.records()[0].file.find("app.cpp"), std::string::npos);
}

TEST_F(ActionDispatchTest, AvailabilityFallsBackToTheGlobalListeners) {
    AnyWindowHandle window = open_window();
    platform().set_active_window(window);
    // An active window alone does not make the action available; only a global listener does.
    EXPECT_FALSE(app().is_action_available(Ping()));
    Log log;
    listen("a", log);
    EXPECT_TRUE(app().is_action_available(Ping()));
    // Checking availability does not run any listener.
    EXPECT_TRUE(log.empty());
}

TEST_F(ActionDispatchTest, MenuCallbacksRunTheirWorkInsideAnUpdate) {
    AnyWindowHandle window = open_window();
    Log log;
    listen("a", log);
    // A ready pending input is put on the window, so the test can check that opening the menu
    // leaves none behind.
    window_parts::set_pending_input(app(), window, app().focus_handle().id(), task_runtime::Task<void>::ready());
    // Each simulated menu callback borrows the App itself, so the fixture's borrow is given back
    // first.
    release();
    EXPECT_EQ(platform().simulate_validate_app_menu_command(Ping()), std::optional<bool>(true));
    // Validation is true only for an action with a listener, which NoAction lacks.
    EXPECT_EQ(platform().simulate_validate_app_menu_command(NoAction()), std::optional<bool>(false));
    platform().simulate_app_menu_action(Ping());
    EXPECT_EQ(log, (Log{"a capture", "a bubble"}));
    platform().simulate_will_open_app_menu();
    EXPECT_FALSE(window_parts::has_pending_input(app(), window));
}

// ---- Reduce motion, pass-through services ----

using ServicesTest = AppTest;

TEST_F(ServicesTest, ReduceMotionRefreshesTheWindowsOnlyWhenItChanges) {
    AnyWindowHandle window = open_window();
    // Clears the dirty and refreshing flags, so any refresh seen afterwards comes from the
    // reduce-motion change.
    auto clean = [&] {
        (void)app().update_window(window, [](const AnyView&, Window& w, App&) {
            w.invalidator().set_dirty(false);
            w.set_refreshing(false);
        });
    };
    auto refreshing = [&] {
        // Dereferences the result, which relies on the window still existing when it is updated.
        return *app().update_window(window, [](const AnyView&, Window& w, App&) { return w.is_refreshing(); });
    };
    clean();
    app().update([](App& app) {
        app.set_reduce_motion(false);
        // Setting the value the App already holds queues nothing; only the change to true queues
        // one effect, and its flush marks the window refreshing.
        EXPECT_EQ(app.pending_effect_count(), 0u);
        app.set_reduce_motion(true);
        EXPECT_EQ(app.pending_effect_count(), 1u);
    });
    EXPECT_TRUE(app().reduce_motion());
    EXPECT_TRUE(refreshing());
}

TEST_F(ServicesTest, PassThroughServicesReachThePlatform) {
    // Each call is recorded by the test platform, and the checks below read those records back.
    App& a = app();
    a.open_url("https://tessal.example/news");
    a.open_with_system("/tmp/tessal.log");
    a.activate(true);
    a.quit();
    a.dismiss_system_notification("update");
    platform().set_auto_hide_scrollbars(true);
    EXPECT_TRUE(a.should_auto_hide_scrollbars());
    EXPECT_EQ(platform().opened_urls(), std::vector<std::string>{"https://tessal.example/news"});
    EXPECT_EQ(platform().opened_paths(), std::vector<std::filesystem::path>{"/tmp/tessal.log"});
    EXPECT_EQ(platform().activations(), 1);
    EXPECT_EQ(platform().quit_requests(), 1);
    EXPECT_EQ(platform().dismissed_notifications(), std::vector<std::string>{"update"});
    // The test platform knows display 1 and not display 9, for which find_display returns null.
    ASSERT_NE(a.find_display(DisplayId{1}), nullptr);
    EXPECT_EQ(a.find_display(DisplayId{1})->id(), DisplayId{1});
    EXPECT_EQ(a.find_display(DisplayId{9}), nullptr);
    FocusHandle focus = a.focus_handle();
    // A fresh focus handle has tab index 0 and is not a tab stop.
    EXPECT_EQ(a.focus_map()->tab_index(focus.id()), 0);
    EXPECT_FALSE(a.focus_map()->tab_stop(focus.id()));
}

TEST_F(ServicesTest, CredentialsRoundTripFromATask) {
    std::vector<std::string> steps;
    app()
        .spawn([&](AsyncApp& cx) -> task_runtime::Future<void> {
            const std::uint8_t secret[] = {'t', 'o', 'k'};
            // Each cx.update gives a future of the call's result, which the task awaits before
            // taking its next step.
            auto write =
                cx.update([&](App& app) { return app.write_credentials("https://id.tessal.example", "ana", secret); });
            auto written = co_await write;
            steps.push_back(written ? "written" : written.error().full_text());
            auto read = cx.update([](App& app) { return app.read_credentials("https://id.tessal.example"); });
            auto found = co_await read;
            if (found && found->found)
                steps.push_back(found->found->user_name + ":" +
                                std::string(found->found->password.begin(), found->found->password.end()));
            // The second delete finds nothing to remove, so its error text becomes the last step.
            for (int i = 0; i < 2; ++i) {
                auto erase = cx.update([](App& app) { return app.delete_credentials("https://id.tessal.example"); });
                auto erased = co_await erase;
                steps.push_back(erased ? "deleted" : erased.error().full_text());
            }
        })
        .detach();
    // The task's cx.update calls need to borrow the App, so the borrow is released before the
    // dispatcher runs the task to completion.
    release();
    platform().test_dispatcher()->run_until_parked();
    EXPECT_EQ(steps,
              (std::vector<std::string>{"written", "ana:tok", "deleted", "delete password failed: item not found"}));
}

TEST_F(ServicesTest, SystemNotificationResponsesReachTheHandlerWithTheApp) {
    std::vector<std::string> responses;
    app().on_system_notification_response([&](SystemNotificationResponse response, App& app) {
        responses.push_back(response.notification_identifier.str());
        // The handler runs with no update pending around it.
        EXPECT_EQ(app.pending_updates(), 0u);
    });
    release();
    platform().simulate_notification_response({SharedText::from_static("update-ready"), std::nullopt});
    EXPECT_EQ(responses, std::vector<std::string>{"update-ready"});
    drop_app();
    // Once the App is dropped, a response reaches no handler, so the count stays at one.
    platform().simulate_notification_response({SharedText::from_static("later"), std::nullopt});
    EXPECT_EQ(responses.size(), 1u);
}

TEST_F(ServicesTest, SpawningWhileQuittingIsLoggedAndStillRuns) {
    lumo_test::LogCapture capture;
    bool ran = false;
    // While the quitting flag is set, spawning logs a message but still schedules the task.
    app().modes().set_quitting(true);
    app()
        .spawn([&](AsyncApp&) -> task_runtime::Future<void> {
            ran = true;
            co_return;
        })
        .detach();
    app().modes().set_quitting(false);
    release();
    platform().test_dispatcher()->run_until_parked();
    EXPECT_TRUE(ran);
    auto messages = capture.messages(log::APP);
    ASSERT_EQ(messages.size(), 1u);
    // rfind from position 0 checks that the message begins with this text.
    EXPECT_EQ(messages[0].rfind("Can't spawn on main thread after on_app_quit\n", 0), 0u);
}

// ---- Drag hand-off ----

struct DragCase {
    const char* name;
    // Before: an active drag? a hand-off, for which window (0 this, 1 other), holding a drag?
    bool active;
    std::optional<int> hand_off_window;
    bool hand_off_drag;
    // One of the hand-off functions, called with the App and window 0; result is what it must
    // return.
    bool (*operation)(App&, WindowId);
    // After.
    bool result;
    bool active_after;
    std::optional<int> hand_off_window_after;
    bool hand_off_drag_after;
};

class DragHandOffTest : public AppTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragHandOffTest, MovesTheDragBetweenTheAppAndThePlatform) {
    const DragCase& c = GetParam();
    Entity<Model> dragged = new_model();
    // Two distinct window ids made straight from slot keys; the hand-off functions only compare
    // them.
    WindowId windows[] = {WindowId{SlotKey{1, 1}}, WindowId{SlotKey{2, 1}}};
    auto drag = [&] { return AnyDrag{AnyView(dragged), nullptr, {}}; };
    // The hand-off is made as the window's drag makes it: the active drag handed over, and
    // taken back when the hand-off is to hold none.
    if (c.hand_off_window) {
        WindowId hand_off_window = windows[*c.hand_off_window];
        app().active_drag() = drag();
        ASSERT_TRUE(hand_active_drag_to_platform(app(), hand_off_window)) << c.name;
        // A hand-off holding no drag is made by handing the drag over, taking it back, and then
        // clearing the active drag that the restore filled.
        if (!c.hand_off_drag) {
            ASSERT_TRUE(restore_platform_drag(app(), hand_off_window)) << c.name;
            app().active_drag().reset();
        }
    }
    // Set after the hand-off, so the active drag is separate from the one handed over.
    if (c.active)
        app().active_drag() = drag();

    EXPECT_EQ(c.operation(app(), windows[0]), c.result) << c.name;
    EXPECT_EQ(app().active_drag().has_value(), c.active_after) << c.name;
    const auto& hand_off = platform_drag(app());
    EXPECT_EQ(hand_off.has_value(), c.hand_off_window_after.has_value()) << c.name;
    if (hand_off && c.hand_off_window_after) {
        EXPECT_EQ(hand_off->window, windows[*c.hand_off_window_after]) << c.name;
        EXPECT_EQ(hand_off->drag.has_value(), c.hand_off_drag_after) << c.name;
    }
}

// For example, "end: drops both" starts with an active drag and a hand-off for window 0 holding a
// drag; ending the drag for window 0 returns true and clears both.
const DragCase DRAG_CASES[] = {
    {"hand active: none to hand", false, 1, true, &hand_active_drag_to_platform, false, false, 1, true},
    {"hand active: replaces the hand-off", true, 1, true, &hand_active_drag_to_platform, true, false, 0, true},
    {"hand restored: into an empty hand-off", true, 0, false, &hand_restored_drag_to_platform, true, false, 0, true},
    {"hand restored: hand-off already holds one", true, 0, true, &hand_restored_drag_to_platform, false, true, 0, true},
    {"hand restored: other window", true, 1, false, &hand_restored_drag_to_platform, false, true, 1, false},
    {"hand restored: no active drag", false, 0, false, &hand_restored_drag_to_platform, false, false, 0, false},
    {"restore: brings the drag back", false, 0, true, &restore_platform_drag, true, true, 0, false},
    {"restore: replaces the active drag", true, 0, true, &restore_platform_drag, true, true, 0, false},
    {"restore: empty hand-off", true, 0, false, &restore_platform_drag, false, true, 0, false},
    {"restore: other window", false, 1, true, &restore_platform_drag, false, false, 1, true},
    {"end: drops both", true, 0, true, &end_platform_drag, true, false, std::nullopt, false},
    {"end: other window", true, 1, true, &end_platform_drag, false, true, 1, true},
    {"end: no hand-off", true, std::nullopt, false, &end_platform_drag, false, true, std::nullopt, false},
};

// Test names may contain only letters, digits and underscores, so every other character becomes
// '_', turning "end: drops both" into "end__drops_both".
INSTANTIATE_TEST_SUITE_P(Cases, DragHandOffTest, ::testing::ValuesIn(DRAG_CASES), [](const auto& case_info) {
    std::string name = case_info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// ---- Shutdown ----

class ShutdownTest : public AppTest {
protected:
    // The short timeout lets the test with a quit operation that never finishes end quickly.
    ShutdownTest() { tuning_.quit_timeout = std::chrono::milliseconds(20); }
};

TEST_F(ShutdownTest, WithoutQuitObserversItDoesNotWait) {
    lumo_test::LogCapture capture;
    // tuning_ is read when the App is first built, so the hour-long timeout has to be set before
    // the app() call that follows.
    tuning_.quit_timeout = std::chrono::hours(1);
    (void)app();
    release();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_TRUE(capture.messages(log::APP).empty());
}

TEST_F(ShutdownTest, AQuitOperationThatNeverFinishesIsDroppedAfterTheTimeout) {
    lumo_test::LogCapture capture;
    struct Never {
        // A future that reports pending on every poll, so the quit operation awaiting it can only
        // end through the timeout.
        task_runtime::Poll<void> poll(task_runtime::Context&) { return task_runtime::pending; }
    };
    bool finished = false;
    Subscription observing = app().on_app_quit([&](App&) -> task_runtime::Future<void> {
        Never never;
        co_await never;
        finished = true;
    });
    Subscription quick = app().on_app_quit([](App&) -> task_runtime::Future<void> { co_return; });
    release();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    EXPECT_FALSE(finished);
    EXPECT_EQ(capture.messages(log::APP), std::vector<std::string>{"timed out waiting on app_will_quit"});
    // After the timed-out wait, the App is no longer quitting.
    EXPECT_FALSE(app().is_quitting());
}

TEST_F(ShutdownTest, DestroysTheWindowsWithoutClosedObserversOrAnotherQuit) {
    app().set_quit_mode(1);
    AnyWindowHandle first = open_window();
    AnyWindowHandle second = open_window();
    int closed = 0;
    Subscription observing = app().on_window_closed([&](App&, WindowId) { ++closed; });
    std::vector<std::string> order;
    // The observer is called before the windows go; its operation is awaited after the flush.
    Subscription quitting = app().on_app_quit([&](App& app) {
        order.push_back(fmt::format("quit observer sees {} windows", app.window_count()));
        // An immediately invoked coroutine that takes the log by reference; its body runs only
        // when the shutdown awaits it, and the expected order puts that after the flush.
        return [](std::vector<std::string>& log) -> task_runtime::Future<void> {
            log.push_back("quit operation runs");
            co_return;
        }(order);
    });
    Entity<Model> model = new_model();
    Subscription observing_model = app().observe(model.entity_id(), [&](App& app) {
        order.push_back(fmt::format("flushed with {} windows, quitting {}", app.window_count(), app.is_quitting()));
        return true;
    });
    app().update([](App&) {});
    app().notify(model.entity_id());  // queued outside any update: the shutdown's flush applies it
    release();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    // The quit observer sees both windows; by the flush they are gone and quitting is false; the
    // awaited operation runs last.
    EXPECT_EQ(order, (std::vector<std::string>{"quit observer sees 2 windows", "flushed with 0 windows, quitting false",
                                               "quit operation runs"}));
    // The windows are destroyed without calling closed observers or asking the platform to quit
    // again, and the test platform marks both as dropped.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(platform().quit_requests(), 0);
    EXPECT_TRUE(window_state(first)->dropped);
    EXPECT_TRUE(window_state(second)->dropped);
    EXPECT_TRUE(app().windows().empty());
}

TEST_F(ShutdownTest, DuringTheWaitAGuardedUpdateFindsTheAppBorrowed) {
    AnyWindowHandle window = open_window();
    // The async context is made while the fixture still holds the borrow, before release.
    AsyncWindowContext cx(app().to_async(), window);
    std::optional<Error> seen;
    struct Probe {
        AsyncWindowContext* cx;
        std::optional<Error>* seen;
        // Polled once during the quit wait, it records the failed window update and then
        // completes.
        task_runtime::Poll<void> poll(task_runtime::Context&) {
            auto result = cx->update([](Window&, App&) {});
            if (!result)
                *seen = result.error();
            return task_runtime::Ready{};
        }
    };
    Subscription quitting = app().on_app_quit([&](App&) -> task_runtime::Future<void> {
        Probe probe{&cx, &seen};
        co_await probe;
    });
    release();
    EXPECT_EQ(platform().simulate_quit(), std::optional<bool>(true));
    ASSERT_TRUE(seen.has_value());
    // While the shutdown awaits the quit operations it holds the App's borrow, so the guarded
    // update fails with the borrow error.
    EXPECT_TRUE(seen->is(BORROW_MUT_ERROR));
}

}  // namespace
}  // namespace lumo::app_test
