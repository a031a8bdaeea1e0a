// The context's listener and foreground tasks: they hold the entity weakly, so a released
// view turns them into no-ops instead of keeping it alive.
#include <gtest/gtest.h>

#include "runtime/app_fixture.hpp"

namespace lumo::app_test {
namespace {

using ContextTasksTest = AppTest;

// The listener adds each event to the model and notifies. After the model's last handle is gone
// and a flush collects it, calling the listener again is a no-op.
TEST_F(ContextTasksTest, ListenerUpdatesTheViewUntilItIsReleased) {
    AnyWindowHandle window = open_window();
    std::optional<Entity<Model>> model = new_model(1);
    auto listener = app().update_entity(*model, [](Model&, Context<Model>& cx) {
        return cx.listener([](Model& m, const int& event, Window&, Context<Model>& inner) {
            m.value += event;
            inner.notify();
        });
    });
    // Each call goes through update_window to get a Window, and it must find the window open; only
    // the entity inside the listener may be missing.
    auto call = [&](int event) {
        auto done = app().update_window(window, [&](const AnyView&, Window& w, App& a) { listener(event, w, a); });
        ASSERT_TRUE(done.has_value());
    };
    call(5);
    // Starting value 1 plus event 5 gives 6.
    EXPECT_EQ(app().update_entity(*model, [](Model& m, Context<Model>&) { return m.value; }), 6);
    model.reset();
    app().update([](App&) {});  // the release is collected at a flush
    call(5);                    // no entity: nothing happens, nothing fails
}

// The task only runs after release() and the dispatcher, then reads value 1 through the weak
// handle and stores 1 + 1 = 2.
TEST_F(ContextTasksTest, SpawnRunsOnTheMainThreadWithAWeakHandle) {
    Entity<Model> model = new_model(1);
    int seen = 0;
    app().update_entity(model, [&](Model&, Context<Model>& cx) {
        cx.spawn([&seen](WeakEntity<Model>& weak, AsyncApp& acx) -> task_runtime::Future<void> {
              seen = acx.update_entity(*weak.upgrade(), [](Model& m, Context<Model>&) { return m.value + 1; });
              co_return;
          }).detach();
    });
    release();
    platform().test_dispatcher()->run_until_parked();
    EXPECT_EQ(seen, 2);
}

// The task wakes twice on 10 ms timers: the first update reaches the live model, and the second,
// after the model is released, reports failure instead.
TEST_F(ContextTasksTest, SpawnInReachesTheEntityInItsWindowAndFailsOnceItIsGone) {
    AnyWindowHandle window = open_window();
    std::optional<Entity<Model>> model;
    app().update_window(window, [&](const AnyView&, Window&, App& a) {
        model.emplace(a.new_entity<Model>([](Context<Model>&) { return Model{1}; }));
    });
    std::vector<bool> updated;
    app().update_entity(*model, [&](Model&, Context<Model>& cx) {
        cx.spawn_in(window, [&updated](WeakEntity<Model>& weak, AsyncWindowContext& acx) -> task_runtime::Future<void> {
              for (int i = 0; i < 2; ++i) {
                  auto timer = acx.app().background_executor().timer(std::chrono::milliseconds(10));
                  co_await timer;
                  auto done = weak.update_in(acx, [](Model& m, Window&, Context<Model>&) { ++m.value; });
                  updated.push_back(done.has_value());
              }
          }).detach();
    });
    release();
    // Advancing by exactly one timer period fires one wake, so only one result is recorded.
    platform().test_dispatcher()->advance_clock(std::chrono::milliseconds(10));
    EXPECT_EQ(updated, std::vector<bool>{true});
    // The last handle is dropped inside an update, so the flush at its end collects the model.
    app().update([&](App&) { model.reset(); });
    // The App is released again so that the timer's task can update through it.
    release();
    platform().test_dispatcher()->advance_clock(std::chrono::milliseconds(10));
    EXPECT_EQ(updated, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lumo::app_test
