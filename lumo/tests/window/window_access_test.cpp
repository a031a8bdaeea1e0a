/*
 * Tests what happens while update_window holds a window and what happens after it ends. While
 * held, the window is out of its slot: it is still listed, but a nested update of the same window
 * fails. Removing a window tears it down only once its update returns. Teardown fires close
 * observers, drops the window's entity records, ends a drag handed to the platform and, in quit
 * mode 1 with no windows left, asks the platform to quit. The fixture's draw_reads records entity
 * reads under a window's invalidator, as a draw would, which ties those entities to that window.
 * The async tests show guarded updates reporting a borrowed cell, a quitting app, a missing window
 * or a released app, and release() is needed before they can run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/drag.hpp"
#include "runtime/app_fixture.hpp"
#include "runtime/app_modes.hpp"

namespace lumo::app_test {
namespace {

class WindowAccessTest : public AppTest {
protected:
    // Records, as a draw would, that the window read the entities.
    void draw_reads(const AnyWindowHandle& window, EntityMap::AccessedEntities entities) {
        ASSERT_TRUE(app()
                        .update_window(window,
                                       [&](const AnyView&, Window& w, App& app) {
                                           // Each entity listed here is now recorded as belonging
                                           // to this window; a later read by another window moves
                                           // it there.
                                           record_entities_accessed(app, window, w.invalidator(), entities);
                                       })
                        .has_value());
    }
};

TEST_F(WindowAccessTest, AWindowUpdateSeesTheRootViewAndTheWindowOutOfItsSlot) {
    AnyWindowHandle handle = open_window();
    EXPECT_EQ(handle.root_view_type, std::type_index(typeid(View)));
    auto result = app().update_window(handle, [&](const AnyView& root, Window& window, App& app) {
        EXPECT_EQ(root.entity_type(), TypeId::of<View>());
        EXPECT_EQ(window.window_id(), handle.window_id);
        // During the update, the window's id is the only entry on the update stack.
        EXPECT_EQ(std::vector<WindowId>(app.window_update_stack().begin(), app.window_update_stack().end()),
                  std::vector<WindowId>{handle.window_id});
        // Listed although it is out of its slot.
        EXPECT_EQ(app.windows(), std::vector<AnyWindowHandle>{handle});
        bool ran = false;
        // A nested update of the leased window finds no slot and does not run its callback.
        auto again = app.update_window(handle, [&](const AnyView&, Window&, App&) { ran = true; });
        EXPECT_FALSE(ran);
        EXPECT_EQ(again.error().message(), "window not found");
        return 7;
    });
    // The callback's return value is passed back through the Result.
    EXPECT_EQ(result, Result<int>(7));
    // The stack is popped once the update ends.
    EXPECT_TRUE(app().window_update_stack().empty());
}

TEST_F(WindowAccessTest, RemovingAWindowTearsItDownWhenItsUpdateEnds) {
    AnyWindowHandle removed = open_window();
    AnyWindowHandle kept = open_window();
    Entity<Model> shared = new_model();
    Entity<Model> only_removed = new_model();
    // shared is read by both windows, only_removed by the removed one only.
    draw_reads(removed, {shared.entity_id(), only_removed.entity_id()});
    draw_reads(kept, {shared.entity_id()});
    std::vector<WindowId> closed;
    Subscription observing = app().on_window_closed([&](App&, WindowId id) { closed.push_back(id); });
    app().update([](App&) {});

    ASSERT_TRUE(app()
                    .update_window(removed,
                                   [&](const AnyView&, Window& window, App& app) {
                                       window.remove_window();
                                       EXPECT_TRUE(closed.empty());  // not before the update ends
                                       // The removed window still counts until its update returns.
                                       EXPECT_EQ(app.window_count(), 2u);
                                   })
                    .has_value());
    EXPECT_EQ(closed, std::vector<WindowId>{removed.window_id});
    EXPECT_EQ(app().windows(), std::vector<AnyWindowHandle>{kept});
    EXPECT_TRUE(window_state(removed)->dropped);
    EXPECT_EQ(app().update_window(removed, [](const AnyView&, Window&, App&) {}).error().message(), "window not found");
    // Its tracked entities lost its invalidator and their window record.
    EXPECT_EQ(app().window_of_entity(only_removed.entity_id()), std::nullopt);
    // The entity read by both windows stays tied to the one that remains.
    EXPECT_EQ(app().window_of_entity(shared.entity_id()), kept.window_id);
    EXPECT_EQ(platform().quit_requests(), 0);  // quit mode 0
}

// The quit mode to set, the number of windows to open, and the quit requests expected after one of
// them is removed.
struct QuitModeCase {
    std::uint8_t mode;
    int windows;
    int quit_requests;
};

class QuitModeTest : public WindowAccessTest, public ::testing::WithParamInterface<QuitModeCase> {};

TEST_P(QuitModeTest, TheLastWindowsTeardownQuitsOnlyInMode1) {
    const QuitModeCase& c = GetParam();
    app().set_quit_mode(c.mode);
    std::vector<AnyWindowHandle> windows;
    for (int i = 0; i < c.windows; ++i)
        windows.push_back(open_window());
    ASSERT_TRUE(
        app().update_window(windows.front(), [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    EXPECT_EQ(platform().quit_requests(), c.quit_requests);
}

INSTANTIATE_TEST_SUITE_P(Modes, QuitModeTest,
                         ::testing::Values(QuitModeCase{0, 1, 0}, QuitModeCase{1, 1, 1}, QuitModeCase{1, 2, 0},
                                           QuitModeCase{2, 1, 0}),
                         [](const auto& case_info) {
                             return fmt::format("mode{}_{}windows", case_info.param.mode, case_info.param.windows);
                         });

TEST_F(WindowAccessTest, TeardownEndsTheDragHandOffOfTheWindow) {
    AnyWindowHandle window = open_window();
    Entity<Model> dragged = new_model();
    app().active_drag() = AnyDrag{AnyView(dragged), nullptr, {}};
    // Hands the drag to the platform for this window, then sets a new app-side drag as well, so
    // teardown has to clear both.
    ASSERT_TRUE(hand_active_drag_to_platform(app(), window.window_id));
    app().active_drag() = AnyDrag{AnyView(dragged), nullptr, {}};
    ASSERT_TRUE(app().update_window(window, [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    EXPECT_FALSE(platform_drag(app()).has_value());
    EXPECT_FALSE(app().active_drag().has_value());
}

TEST_F(WindowAccessTest, AWindowWhoseSlotVanishedDuringItsUpdateIsDestroyedAndReportsNotFound) {
    AnyWindowHandle window = open_window();
    auto state = window_state(window);
    auto result = app().update_window(window, [&](const AnyView&, Window&, App& app) {
        app.shutdown();  // destroys every window, this leased one's slot included
        // The window is still leased here, so it is not dropped until the update returns.
        EXPECT_FALSE(state->dropped);
    });
    EXPECT_EQ(result.error().message(), "window not found");
    EXPECT_TRUE(state->dropped);
}

TEST_F(WindowAccessTest, WithWindowRunsInTheEntitysRecordedWindowOnly) {
    AnyWindowHandle window = open_window();
    Entity<Model> outside = new_model();
    // A model created outside any window update has no recorded window, so the callback does not
    // run.
    EXPECT_EQ(app().with_window(outside.entity_id(), [](Window&, App&) { return 1; }), std::nullopt);

    std::optional<Entity<Model>> inside;
    ASSERT_TRUE(app()
                    .update_window(window,
                                   [&](const AnyView&, Window&, App& app) {
                                       // Created inside the update, the model is recorded against
                                       // that window.
                                       inside = app.new_entity<Model>([](Context<Model>&) { return Model{}; });
                                   })
                    .has_value());
    EXPECT_EQ(app().with_window(inside->entity_id(), [](Window& w, App&) { return w.window_id(); }),
              std::optional<WindowId>(window.window_id));

    // Read by a draw of another window, the entity moves there.
    AnyWindowHandle other = open_window();
    draw_reads(other, {outside.entity_id()});
    EXPECT_EQ(app().with_window(outside.entity_id(), [](Window& w, App&) { return w.window_id(); }),
              std::optional<WindowId>(other.window_id));

    // A closed window gives none.
    ASSERT_TRUE(app().update_window(window, [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    // Once its window is closed, the entity has no window to run in.
    EXPECT_EQ(app().with_window(inside->entity_id(), [](Window&, App&) { return 1; }), std::nullopt);
}

// ---- Asynchronous contexts ----

using AsyncContextTest = WindowAccessTest;

TEST_F(AsyncContextTest, GuardedUpdatesReportWhyTheyCannotRun) {
    AnyWindowHandle window = open_window();
    AsyncWindowContext cx(app().to_async(), window);

    // Borrowed by the caller: the cell's borrow error, at once.
    auto borrowed = cx.update([](Window&, App&) { return 1; });
    ASSERT_FALSE(borrowed.has_value());
    EXPECT_TRUE(borrowed.error().is(BORROW_MUT_ERROR));

    // With the cell released, the same context now runs and returns the window id.
    release();
    EXPECT_EQ(cx.update([](Window& w, App&) { return w.window_id(); }), Result<WindowId>(window.window_id));

    // Quitting, with the cell free.
    app().modes().set_quitting(true);
    release();
    auto quitting = cx.update([](Window&, App&) { return 1; });
    EXPECT_EQ(quitting.error().message(), "app is quitting");
    app().modes().set_quitting(false);

    // A window that is gone.
    ASSERT_TRUE(app().update_window(window, [](const AnyView&, Window& w, App&) { w.remove_window(); }).has_value());
    release();
    // A release is needed again after the window update, before the async context can borrow the
    // cell.
    EXPECT_EQ(cx.update([](Window&, App&) {}).error().message(), "window not found");

    // The App is gone.
    drop_app();
    EXPECT_EQ(cx.update([](Window&, App&) {}).error().message(), "app was released");
    // The AsyncApp behind the window context gives the same error.
    EXPECT_EQ(cx.app().update_window(window, [](const AnyView&, Window&, App&) {}).error().message(),
              "app was released");
}

TEST_F(AsyncContextTest, AGuardedUpdateFlushesBeforeItReturns) {
    AnyWindowHandle window = open_window();
    Entity<Model> model = new_model();
    int observed = 0;
    // Counts each time the model is notified.
    Subscription observing = app().observe(model.entity_id(), [&](App&) { return ++observed, true; });
    AsyncApp async = app().to_async();
    release();
    ASSERT_TRUE(async.update_window(window, [&](const AnyView&, Window&, App& app) { app.notify(model.entity_id()); })
                    .has_value());
    // The observer has already run when update_window returns, so the notify was flushed inside
    // the guarded update.
    EXPECT_EQ(observed, 1);
}

TEST_F(AsyncContextTest, UpdateInNeedsAWindowWhileUpdateThroughAsyncAppDoesNot) {
    AnyWindowHandle window = open_window();
    Entity<Model> model = new_model(1);
    AsyncWindowContext window_cx(app().to_async(), window);
    AsyncApp app_cx = app().to_async();
    WeakEntity<Model> weak = model.downgrade();
    release();

    // The model was created outside any window and no draw has read it, so update_in has no window
    // to run in.
    auto no_window = weak.update_in(window_cx, [](Model& m, Window&, Context<Model>&) { return m.value; });
    EXPECT_EQ(no_window.error().message(), "entity has no current window");
    // Updating through AsyncApp needs no window: the value goes from 1 to 2.
    EXPECT_EQ(weak.update(app_cx, [](Model& m, Context<Model>&) { return ++m.value; }), Result<int>(2));

    // Once a draw of the window read it, update_in runs there, except while quitting.
    draw_reads(window, {model.entity_id()});
    release();
    EXPECT_EQ(weak.update_in(window_cx,
                             [&](Model& m, Window& w, Context<Model>&) {
                                 // Returns -1 if the callback runs in a window other than the one
                                 // that read the model.
                                 return w.window_id() == window_cx.window_handle().window_id ? m.value : -1;
                             }),
              Result<int>(2));
    app().modes().set_quitting(true);
    release();
    // While quitting, update_in reports no window even though one is recorded, but the AsyncApp
    // update below still runs, taking the value from 2 to 3.
    EXPECT_EQ(weak.update_in(window_cx, [](Model&, Window&, Context<Model>&) {}).error().message(),
              "entity has no current window");
    EXPECT_EQ(weak.update(app_cx, [](Model& m, Context<Model>&) { return ++m.value; }), Result<int>(3));
    app().modes().set_quitting(false);
}

TEST_F(AsyncContextTest, AsyncAppUpdateAfterTheAppIsGoneIsFatal) {
    AsyncApp async = app().to_async();
    drop_app();
    // Without an App, a bare AsyncApp update aborts the process rather than returning an error.
    EXPECT_DEATH(async.update([](App&) {}), "app was released before async operation completed");
}

TEST_F(AsyncContextTest, AsyncAppUpdateWhileBorrowedIsFatal) {
    AsyncApp async = app().to_async();
    // No release() here, so the borrow is still held and the update aborts.
    EXPECT_DEATH(async.update([](App&) {}), "already borrowed");
}

TEST_F(AsyncContextTest, SpawnedTasksReachTheAppThroughTheirAsyncApp) {
    Entity<Model> model = new_model(1);
    std::vector<int> seen;
    // The task captures the model by value and seen by reference; it bumps the value after a 5
    // millisecond timer.
    auto task = app().spawn([&, model](AsyncApp& cx) -> task_runtime::Future<int> {
        auto timer = cx.background_executor().timer(std::chrono::milliseconds(5));
        co_await timer;
        int value = cx.update_entity(model, [](Model& m, Context<Model>&) { return m.value += 1; });
        seen.push_back(value);
        co_return value * 10;
    });
    task.detach();
    release();
    // The timer has not fired yet, so running the tasks until they park leaves seen empty.
    platform().test_dispatcher()->run_until_parked();
    EXPECT_TRUE(seen.empty());
    // Moving the clock forward 5 milliseconds fires the timer; the update turns 1 into 2, and the
    // task's result is dropped because it was detached.
    platform().test_dispatcher()->advance_clock(std::chrono::milliseconds(5));
    platform().test_dispatcher()->run_until_parked();
    EXPECT_EQ(seen, std::vector<int>{2});
}

}  // namespace
}  // namespace lumo::app_test
