/*
 * Exercises App's effect queue: the order in which a flush applies notifications, deferred calls,
 * nested updates, entity releases and event-arena clears. It then covers how notify marks only the
 * windows whose last draw read an entity, and how releasing focus handles blurs windows without
 * deadlocking. The tests build on the AppTest fixture's app(), new_model, open_window and
 * window_state. The parameterized flush scenarios share one FlushWorld: each scenario acts inside
 * an outer update, and the test compares the resulting log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/runtime/app_dispatch.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "runtime/entity_windows.hpp"
#include "window/window_parts.hpp"

namespace lumo::app_test {
namespace {

using Log = std::vector<std::string>;

// ---- The order of a flush ----

// Everything a scenario can reach: an entity with an observer that logs and may act, a second
// entity whose release is logged, and the log.
struct FlushWorld {
    App& app;
    Log& log;
    // The observer registered on this entity appends "observe N" to the log, where N is the
    // running count of observations.
    Entity<Model> observed;
    // Resetting this optional drops the last handle to the value-7 entity, which produces "release
    // 7" once the release is processed.
    std::optional<Entity<Model>> released;
    std::function<void(App&)> on_observe;  // run by the observer after it logs
    int observations = 0;
};

// name also becomes the test name after sanitizing. expected is the whole log, ending with the
// "arena N" line the test appends.
struct FlushScenario {
    const char* name;
    std::function<void(FlushWorld&)> inside_update;
    Log expected;
};

class FlushOrderTest : public AppTest, public ::testing::WithParamInterface<FlushScenario> {};

TEST_P(FlushOrderTest, AppliesEffectsInOrder) {
    const FlushScenario& scenario = GetParam();
    lumo_test::LogCapture capture;
    Log log;
    // The observed model has value 1 and the released model value 7. nullptr leaves on_observe
    // empty.
    FlushWorld world{app(), log, new_model(1), new_model(7), nullptr};
    // The observer returns true so it stays subscribed after each call.
    Subscription observing = app().observe(world.observed.entity_id(), [&world](App& app) {
        world.observations += 1;
        world.log.push_back("observe " + std::to_string(world.observations));
        if (world.on_observe)
            world.on_observe(app);
        return true;
    });
    Subscription releasing = app().observe_release(
        *world.released, [&log](Model& model, App&) { log.push_back("release " + std::to_string(model.value)); });
    app().update([](App&) {});  // activates the observer
    // Activating the observer ran no callbacks.
    ASSERT_TRUE(log.empty());

    app().update([&](App&) {
        scenario.inside_update(world);
        log.push_back("update ends");
    });
    // This is appended after the outer update has returned and its flush is done. The arena length
    // shows whether that flush cleared the arena.
    log.push_back(fmt::format("arena {}", app().event_arena().len()));
    EXPECT_EQ(log, scenario.expected) << scenario.name;
    // Afterwards no effect is left queued and no update is open.
    EXPECT_EQ(app().pending_effect_count(), 0u);
    EXPECT_EQ(app().pending_updates(), 0u);
}

const FlushScenario FLUSH_SCENARIOS[] = {
    {"two notifies give one effect",
     [](FlushWorld& w) {
         w.app.notify(w.observed.entity_id());
         w.app.notify(w.observed.entity_id());
         // Two notifies for the same entity within one update coalesce into one queued effect, so
         // the observer runs once.
         w.log.push_back(fmt::format("queued {}", w.app.pending_effect_count()));
     },
     {"queued 1", "update ends", "observe 1", "arena 0"}},
    {"a notify inside its own observer queues again",
     [](FlushWorld& w) {
         // The observer notifies again only on its first call. That second notification runs in
         // the same flush, and the count check stops the loop at 2.
         w.on_observe = [&w](App& app) {
             if (w.observations == 1)
                 app.notify(w.observed.entity_id());
         };
         w.app.notify(w.observed.entity_id());
     },
     {"update ends", "observe 1", "observe 2", "arena 0"}},
    {"effects queued during the flush run after those already queued",
     [](FlushWorld& w) {
         w.app.defer([&w](App& app) {
             w.log.push_back("A");
             // C is queued while A runs, so it lands behind B, which was already queued.
             app.defer([&w](App&) { w.log.push_back("C (queued by A)"); });
         });
         w.app.defer([&w](App&) { w.log.push_back("B"); });
     },
     {"update ends", "A", "B", "C (queued by A)", "arena 0"}},
    {"an update inside the flush does not flush",
     [](FlushWorld& w) {
         w.app.defer([&w](App& app) {
             // The inner update runs inside the flush at depth 2 and does not flush itself. Its
             // notification runs only after "nested update ended", when the outer flush reaches
             // it.
             app.update([&w](App& inner_app) {
                 inner_app.notify(w.observed.entity_id());
                 w.log.push_back(fmt::format("nested update at depth {}", inner_app.pending_updates()));
             });
             w.log.push_back("nested update ended");
         });
     },
     {"update ends", "nested update at depth 2", "nested update ended", "observe 1", "arena 0"}},
    {"an entity dropped in an observer is released before the next effect",
     [](FlushWorld& w) {
         // Dropping the last handle inside the observer: the release is processed before the next
         // queued effect.
         w.on_observe = [&w](App&) { w.released.reset(); };
         w.app.notify(w.observed.entity_id());
         w.app.defer([&w](App&) { w.log.push_back("next effect"); });
     },
     {"update ends", "observe 1", "release 7", "next effect", "arena 0"}},
    {"an open arena scope defers the arena clear",
     [](FlushWorld& w) {
         // The emitted event lives in the event arena. The scope opened next is never closed, so
         // the flush sees one open scope, leaves the arena uncleared, and the arena length ends at
         // 1.
         w.app.update_entity(w.observed, [](Model&, Context<Model>& cx) { cx.emit(std::string("event")); });
         w.app.event_arena().begin_scope();
         w.app.defer([&w](App& app) { w.log.push_back(fmt::format("scopes {}", app.event_arena().open_scopes())); });
     },
     {"update ends", "scopes 1", "arena 1"}},
};

// gtest parameter names allow only letters, digits and '_', so every other character is turned
// into '_'.
INSTANTIATE_TEST_SUITE_P(Flush, FlushOrderTest, ::testing::ValuesIn(FLUSH_SCENARIOS), [](const auto& case_info) {
    std::string name = case_info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

using EffectsTest = AppTest;

TEST_F(EffectsTest, DeferredArenaClearIsLoggedAndHappensOnceTheScopeCloses) {
    lumo_test::LogCapture capture;
    Entity<Model> emitter = new_model();
    app().event_arena().begin_scope();
    // The emit happens inside an open scope, so the flush cannot clear the arena and logs the
    // deferral under the arena target instead.
    app().update_entity(emitter, [](Model&, Context<Model>& cx) { cx.emit(42); });
    EXPECT_EQ(app().event_arena().len(), 1u);
    EXPECT_EQ(capture.messages(log::ARENA),
              std::vector<std::string>{"deferring arena clear; 1 enclosing scope(s) still active"});
    app().event_arena().end_scope();
    // With the scope closed, the next update's flush clears the arena.
    app().update([](App&) {});
    EXPECT_EQ(app().event_arena().len(), 0u);
}

TEST_F(EffectsTest, EmitReachesListenersOfItsTypeOnly) {
    Entity<Model> emitter = new_model();
    Log log;
    Subscription on_int = app().subscribe<int>(emitter.entity_id(), [&](const int& event, App&) {
        log.push_back(fmt::format("int {}", event));
        return true;
    });
    // Returning false ends this subscription after its first event.
    Subscription on_text = app().subscribe<std::string>(emitter.entity_id(), [&](const std::string& event, App&) {
        log.push_back("text " + event);
        return false;  // once
    });
    app().update_entity(emitter, [](Model&, Context<Model>& cx) {
        cx.emit(1);
        cx.emit(std::string("a"));
    });
    // The activations were queued before the events, so both listeners hear the first ones.
    EXPECT_EQ(log, (Log{"int 1", "text a"}));
    // "b" is not heard because the string listener is gone; the int listener still hears 2.
    app().update_entity(emitter, [](Model&, Context<Model>& cx) {
        cx.emit(std::string("b"));
        cx.emit(2);
    });
    EXPECT_EQ(log, (Log{"int 1", "text a", "int 2"}));
}

TEST_F(EffectsTest, AnEventWhoseArenaWasClearedIsFatal) {
    Entity<Model> emitter = new_model();
    // force_clear empties the arena while the emitted event is still queued. Delivering that event
    // then reads freed arena memory, and the process dies with this message.
    EXPECT_DEATH(app().update([&](App& app) {
        app.update_entity(emitter, [](Model&, Context<Model>& cx) { cx.emit(1); });
        app.event_arena().force_clear();
    }),
                 "attempted to dereference an ArenaRef after its Arena was cleared");
}

TEST_F(EffectsTest, ReleaseRemovesObserversAndListenersWithoutCallingThem) {
    std::optional<Entity<Model>> model = new_model(3);
    EntityId id = model->entity_id();
    int calls = 0;
    Subscription observing = app().observe(id, [&](App&) { return ++calls, true; });
    Subscription listening = app().subscribe<int>(id, [&](const int&, App&) { return ++calls, true; });
    // This update only activates the two subscriptions.
    app().update([](App&) {});
    app().update([&](App& app) {
        app.notify(id);
        app.update_entity(*model, [](Model&, Context<Model>& cx) { cx.emit(1); });
        // The last handle is dropped inside the same update that queued a notify and an emit for
        // it.
        model.reset();
    });
    // The effects were queued before the release, and the release comes first in the pass.
    EXPECT_EQ(calls, 0);
}

TEST_F(EffectsTest, NewEntityObserversGetTheWindowTheEntityWasCreatedIn) {
    AnyWindowHandle window = open_window();
    std::vector<std::pair<int, bool>> seen;  // value, had a window
    Subscription observing = app().observe_new<Model>([&](const Entity<Model>& model, Window* in, App& app) {
        // The value is read through update_entity, because the observer receives only a handle.
        int value = app.update_entity(model, [](Model& m, Context<Model>&) { return m.value; });
        seen.emplace_back(value, in != nullptr);
        if (in != nullptr) {
            EXPECT_EQ(in->window_id(), window.window_id);
        }
    });
    app().update([](App&) {});
    // Created outside any window: the observer sees (1, false).
    Entity<Model> outside = new_model(1);
    std::optional<Entity<Model>> inside;
    ASSERT_TRUE(app()
                    .update_window(window,
                                   [&](const AnyView&, Window&, App& app) {
                                       // Created inside update_window: the observer sees (2, true)
                                       // and receives that window.
                                       inside = app.new_entity<Model>([](Context<Model>&) { return Model{2}; });
                                   })
                    .has_value());
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
    // The app also records which window created the entity, and records no window for one created
    // outside.
    EXPECT_EQ(app().window_of_entity(inside->entity_id()), window.window_id);
    EXPECT_EQ(app().window_of_entity(outside.entity_id()), std::nullopt);
}

// ---- Notifications and windows ----

class NotifyTest : public AppTest {
protected:
    // Records, as a draw would, that the window read the entity.
    void draw_reads(const AnyWindowHandle& window, EntityMap::AccessedEntities entities) {
        // Clears the dirty flag, then records the given entities as read by the window's last
        // draw, which makes the window track notifications of those entities.
        ASSERT_TRUE(app()
                        .update_window(window,
                                       [&](const AnyView&, Window& w, App& app) {
                                           w.invalidator().set_dirty(false);
                                           record_entities_accessed(app, window, w.invalidator(), entities);
                                       })
                        .has_value());
    }
    // Dereferencing assumes the window still exists.
    bool dirty(const AnyWindowHandle& window) {
        return *app().update_window(window, [](const AnyView&, Window& w, App&) { return w.invalidator().is_dirty(); });
    }
};

TEST_F(NotifyTest, MarksOnlyTheWindowsWhoseLastDrawReadTheEntity) {
    AnyWindowHandle first = open_window();
    AnyWindowHandle second = open_window();
    Entity<Model> shown = new_model();
    Entity<Model> hidden = new_model();
    int observed = 0;
    Subscription observing = app().observe(shown.entity_id(), [&](App&) { return ++observed, true; });
    draw_reads(first, {shown.entity_id()});
    draw_reads(second, {});
    // Baseline frame count, so the check below sees only frames asked for by this notify.
    int scheduled_before = window_state(first)->scheduled_frames;

    app().update([&](App& app) {
        // The shown entity dirties the first window. The hidden entity was read by no window, so
        // it marks none, and it has no observer.
        app.notify(shown.entity_id());
        app.notify(hidden.entity_id());
    });
    EXPECT_TRUE(dirty(first));
    EXPECT_FALSE(dirty(second));
    EXPECT_EQ(observed, 1);
    // The idle work asks the dirty window for a frame.
    EXPECT_GT(window_state(first)->scheduled_frames, scheduled_before);

    // A later draw of the first window that no longer reads the entity stops the marking.
    draw_reads(first, {});
    // The observer still runs, bringing the count to 2, but the first window now stays clean.
    app().update([&](App& app) { app.notify(shown.entity_id()); });
    EXPECT_FALSE(dirty(first));
    EXPECT_EQ(observed, 2);
}

TEST_F(NotifyTest, DuringADrawTheViewIsRecordedButNothingIsQueued) {
    AnyWindowHandle window = open_window();
    Entity<Model> model = new_model();
    int observed = 0;
    Subscription observing = app().observe(model.entity_id(), [&](App&) { return ++observed, true; });
    draw_reads(window, {model.entity_id()});
    ASSERT_TRUE(app()
                    .update_window(window,
                                   [&](const AnyView&, Window& w, App& app) {
                                       // Paint marks the window as mid-draw. In that phase notify
                                       // only records the view as dirty: it queues no effect and
                                       // leaves the window's dirty flag alone. The phase is reset
                                       // before leaving the update.
                                       w.invalidator().set_draw_phase(DrawPhase::Paint);
                                       app.notify(model.entity_id());
                                       EXPECT_EQ(app.pending_effect_count(), 0u);
                                       EXPECT_TRUE(w.invalidator().is_view_dirty(model.entity_id()));
                                       EXPECT_FALSE(w.invalidator().is_dirty());
                                       w.invalidator().set_draw_phase(DrawPhase::None);
                                   })
                    .has_value());
    // Because nothing was queued, the observer never ran.
    EXPECT_EQ(observed, 0);
}

TEST_F(NotifyTest, ReleasedEntityLeavesNoEntryBehind) {
    AnyWindowHandle window = open_window();
    std::optional<Entity<Model>> model = new_model();
    EntityId id = model->entity_id();
    draw_reads(window, {id});
    model.reset();
    // The flush in this update processes the release, which removes the entity's invalidator
    // entry.
    app().update([](App&) {});
    // Notifying the released id afterwards queues its (observer-less) notification and creates
    // no entry that nothing would ever remove.
    app().update([&](App& app) { app.notify(id); });
    // Neither the released id nor a fresh entity that was never drawn has an entry.
    EXPECT_FALSE(app().entity_windows().has_invalidators(id));
    EXPECT_FALSE(app().entity_windows().has_invalidators(new_model().entity_id()));
}

TEST_F(NotifyTest, RefreshLeavesALeasedWindowAlone) {
    AnyWindowHandle leased = open_window();
    AnyWindowHandle idle = open_window();
    for (const AnyWindowHandle& w : {leased, idle})
        draw_reads(w, {});
    ASSERT_TRUE(app()
                    .update_window(leased,
                                   [&](const AnyView&, Window& w, App& app) {
                                       // This runs while the leased window is checked out of its
                                       // slot. The flush marks the idle window dirty, but it
                                       // neither refreshes nor dirties the leased window.
                                       app.refresh_windows();
                                       app.flush_effects();  // applied while this window is out of its slot
                                       EXPECT_FALSE(w.is_refreshing());
                                       EXPECT_FALSE(w.invalidator().is_dirty());
                                   })
                    .has_value());
    EXPECT_TRUE(dirty(idle));
    EXPECT_FALSE(dirty(leased));
}

TEST_F(NotifyTest, DetectAccessedEntitiesReportsOnlyWhatTheCallbackReadFirst) {
    Entity<Model> earlier = new_model();
    Entity<Model> later = new_model();
    // The access record is cleared first, so the update just below is the only earlier access.
    app().entities().accessed_entities().clear();
    app().update_entity(earlier, [](Model&, Context<Model>&) {});
    // earlier was already in the access record before the callback, so only later is reported. The
    // returned value is later's default value 0 plus 10.
    auto [value, accessed] = detect_accessed_entities(app(), [&](App& app) {
        app.update_entity(earlier, [](Model&, Context<Model>&) {});
        return app.update_entity(later, [](Model& m, Context<Model>&) { return m.value + 10; });
    });
    EXPECT_EQ(value, 10);
    EXPECT_EQ(accessed, (std::unordered_set<EntityId>{later.entity_id()}));
}

TEST_F(NotifyTest, NotifyBeforeTheFirstDrawQueuesWithoutMarking) {
    AnyWindowHandle window = open_window();
    Entity<Model> model = new_model();
    // This clears the new window's initial dirty flag, so the final check shows only what the
    // notify did.
    ASSERT_TRUE(app()
                    .update_window(window, [](const AnyView&, Window& w, App&) { w.invalidator().set_dirty(false); })
                    .has_value());
    app().update([&](App& app) {
        app.notify(model.entity_id());
        // No draw has recorded any reads yet, so notify queues an effect but marks no window.
        EXPECT_EQ(app.pending_effect_count(), 1u);
    });
    EXPECT_FALSE(dirty(window));
}

TEST(WindowInvalidatorTest, WakesTheFrameSourceOnTheCleanToDirtyEdgeOnly) {
    int wakes = 0;
    WindowInvalidator invalidator([&] { ++wakes; });
    // A new window has never been drawn: its invalidator starts dirty.
    EXPECT_TRUE(invalidator.is_dirty());
    invalidator.set_dirty(false);
    invalidator.set_dirty(true);
    // Only the clean-to-dirty change wakes. The repeated set_dirty(true) does not, and after three
    // calls update_count is 2.
    invalidator.set_dirty(true);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(invalidator.update_count(), 2u);
    invalidator.set_dirty(false);
    invalidator.set_dirty(true);
    EXPECT_EQ(wakes, 2);
    // A waker that reads the invalidator again (as a synchronous draw would) does not trip the
    // cell: it runs after the borrow is released.
    WindowInvalidator reentrant;
    bool seen_dirty = false;
    reentrant = WindowInvalidator([&] { seen_dirty = reentrant.is_dirty(); });
    reentrant.set_dirty(false);
    reentrant.set_dirty(true);
    // The waker saw dirty == true, so it ran after the new state was stored.
    EXPECT_TRUE(seen_dirty);
}

// ---- Focus handles ----

using FocusReleaseTest = AppTest;

TEST_F(FocusReleaseTest, ADroppedFocusHandleBlursTheWindowsFocusedOnIt) {
    AnyWindowHandle focused = open_window();
    AnyWindowHandle other = open_window();
    std::optional<FocusHandle> handle = app().focus_handle();
    FocusHandle kept = app().focus_handle();
    // Each window is focused on a different handle, without running focus-change callbacks.
    window_parts::set_focus_quietly(app(), focused, handle->id());
    window_parts::set_focus_quietly(app(), other, kept.id());
    // The flush in the following update releases the dropped handle. That blurs only the window
    // focused on it, whose change count becomes 1; the other window keeps kept's focus with a
    // count of 0.
    handle.reset();
    app().update([](App&) {});
    auto focus_of = [&](const AnyWindowHandle& w) {
        return *app().update_window(w, [](const AnyView&, Window& window, App&) {
            return std::make_pair(window.focused(), window.focus_change_count());
        });
    };
    EXPECT_EQ(focus_of(focused), std::make_pair(std::optional<FocusId>(), std::uint64_t{1}));
    EXPECT_EQ(focus_of(other), std::make_pair(std::optional<FocusId>(kept.id()), std::uint64_t{0}));
    // Only kept's entry remains in the focus map.
    EXPECT_EQ(app().focus_map()->len(), 1u);
}

// A task's future that holds a focus handle and never completes.
struct HoldsFocus {
    FocusHandle handle;
    // Always pending, so the future and its handle go away only when the task is cancelled.
    task_runtime::Poll<void> poll(task_runtime::Context&) { return task_runtime::pending; }
};

TEST_F(FocusReleaseTest, AFocusHandleDroppedWhileAWindowIsBlurredDoesNotDeadlock) {
    AnyWindowHandle window = open_window();
    std::optional<FocusHandle> focused = app().focus_handle();
    window_parts::set_focus_quietly(app(), window, focused->id());
    // Pending keystrokes whose timeout task holds another focus handle. Blurring the window
    // drops the pending input, and the cancelled task drops its future (and the handle) at
    // once, inside the window update that blurs.
    auto [runnable, timer] = task_runtime::spawn(
        HoldsFocus{app().focus_handle()}, [](task_runtime::Runnable scheduled) { scheduled.run(); },
        task_runtime::TaskMetadata{std::source_location::current(), std::chrono::steady_clock::now()});
    // The schedule function runs the runnable immediately, polling the future once; it returns
    // pending.
    runnable.schedule();
    // The task becomes the timeout of the window's pending input for the focused id.
    window_parts::set_pending_input(app(), window, focused->id(), std::move(timer));
    // The focus map holds two entries: the window's focus and the task's handle.
    EXPECT_EQ(app().focus_map()->len(), 2u);

    // Releasing the handle blurs the window, which drops the pending input and its task. The
    // second handle is freed in the pass after the blur.
    focused.reset();
    app().update([](App&) {});
    // Both slots are free: the first at once, the second in the pass after the blur.
    EXPECT_EQ(app().focus_map()->len(), 0u);
    EXPECT_FALSE(window_parts::has_pending_input(app(), window));
}

}  // namespace
}  // namespace lumo::app_test
