// Focus handles and the focus table, a window's focus and blur, the focused node of the
// rendered frame, in-focus containment and action availability along the focused path.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "runtime/app_fixture.hpp"
#include "window/focus_state.hpp"
#include "window/test_element.hpp"
#include "window/window_parts.hpp"

namespace lumo {

// Reaches the table's limit without allocating four billion slots.
struct FocusMapTestAccess {
    // Lowering the limit lets the full-table path be reached with only a couple of handles.
    static void set_slot_limit(FocusMap& map, std::size_t limit) { map.slot_limit_ = limit; }
    // Forces the slot's count to zero and releases it through remove_dropped while a handle still
    // refers to it.
    static void free_slot(FocusMap& map, FocusId id) {
        map.find(id)->ref_count.store(0);
        map.remove_dropped(std::vector<FocusId>{id});
    }
    // Undoes free_slot of the last freed slot.
    static void restore_slot(FocusMap& map, FocusId id) {
        // This only works for the slot freed last, because the free list's head must point at it.
        FocusMap::Slot& slot = map.slots_[id.key.index];
        map.free_head_ = slot.next_free;
        // The slot gets back the version stored in id and a count of 1, so the orphaned handle
        // matches its slot again and can be destroyed normally.
        slot.version = id.key.version;
        slot.ref_count.store(1);
        // The length is raised again to balance the removal that free_slot made.
        ++map.len_;
    }
};

namespace app_test {
namespace {

// ---- The table ----

TEST(FocusTable, HandlesCountTheirSlotAndForIdRefusesADeadOrReusedOne) {
    auto map = std::make_shared<FocusMap>();
    // The handle is held in an optional so it can be dropped partway through the test with
    // reset().
    std::optional<FocusHandle> handle(std::in_place, map);
    FocusId id = handle->id();
    // A new handle holds a count of 1, with tab index 0 and no tab stop by default.
    EXPECT_EQ(map->ref_count(id), 1u);
    EXPECT_EQ(handle->tab_index(), 0);
    EXPECT_FALSE(handle->tab_stop());

    {
        std::optional<FocusHandle> found = FocusHandle::for_id(id, map);
        ASSERT_TRUE(found);
        FocusHandle clone = *found;
        // The handle from for_id and its copy each add one to the original count, giving 3.
        EXPECT_EQ(map->ref_count(id), 3u);
    }
    // Both handles leave the scope, so the count returns to 1.
    EXPECT_EQ(map->ref_count(id), 1u);

    WeakFocusHandle weak(*handle);
    handle.reset();
    // Dropped but not released: the slot is still there, with nothing to hand out.
    EXPECT_EQ(map->len(), 1u);
    // Once the count reaches zero, for_id and upgrade both refuse the id, even though the slot has
    // not yet been released.
    EXPECT_FALSE(FocusHandle::for_id(id, map));
    EXPECT_FALSE(weak.upgrade());

    // dropped_ids lists the zero-count slots, and remove_dropped frees them, which leaves the
    // table empty.
    map->remove_dropped(map->dropped_ids());
    EXPECT_EQ(map->len(), 0u);
    // The new handle reuses the freed index with a different version, so the old id no longer
    // matches it and for_id refuses it.
    FocusHandle reused(map);
    EXPECT_EQ(reused.id().key.index, id.key.index);
    EXPECT_NE(reused.id(), id);
    // The test expects the version of a live slot to be odd.
    EXPECT_EQ(reused.id().key.version % 2, 1u);
    EXPECT_FALSE(FocusHandle::for_id(id, map));
    // The id prints its index and version: index 1 with version 1 prints "FocusId(1v1)".
    EXPECT_EQ(id.debug_string(), "FocusId(1v1)");
}

TEST(FocusTable, TabSettingsAreWrittenThroughToLaterClones) {
    auto map = std::make_shared<FocusMap>();
    FocusHandle handle(map);
    FocusHandle early = handle;
    // The setters return the handle, so calls can be chained.
    handle.tab_index(-3).tab_stop(true);
    EXPECT_EQ(handle.tab_index(), -3);
    EXPECT_TRUE(handle.tab_stop());
    // A clone taken before keeps its copies; later ones read the slot.
    EXPECT_EQ(early.tab_index(), 0);
    // later is copied from early, yet it reads -3, so a copy reads the tab settings from the slot
    // and not from its source.
    FocusHandle later = early;
    EXPECT_EQ(later.tab_index(), -3);
    EXPECT_TRUE(later.tab_stop());
    EXPECT_TRUE(FocusHandle::for_id(handle.id(), map)->tab_stop());
}

TEST(FocusTable, ASlotStillCountedWhenReleaseComesBackIsKept) {
    auto map = std::make_shared<FocusMap>();
    std::optional<FocusHandle> handle(std::in_place, map);
    FocusId id = handle->id();
    handle.reset();
    // The dropped list is captured before other is created, so remove_dropped works from that
    // snapshot.
    std::vector<FocusId> dropped = map->dropped_ids();
    ASSERT_EQ(dropped, std::vector<FocusId>{id});
    FocusHandle other(map);
    map->remove_dropped(dropped);
    // After the release the table holds one slot, and other's count is still 1.
    EXPECT_EQ(map->len(), 1u);
    EXPECT_EQ(map->ref_count(other.id()), 1u);
}

TEST(FocusTableDeathTest, AFullTableAndAHandleWithoutItsSlotAreFatal) {
    auto map = std::make_shared<FocusMap>();
    FocusMapTestAccess::set_slot_limit(*map, 3);  // the sentinel and two slots
    FocusHandle one(map);
    FocusHandle two(map);
    // A third handle needs a slot beyond the limit of 3, so creating it must stop with the
    // full-table message.
    EXPECT_DEATH(FocusHandle three(map), "the focus table is full");
    // A slot freed under a live handle (only a broken table could do it).
    auto other = std::make_shared<FocusMap>();
    // The orphan lives in its own map, so freeing its slot does not disturb the handles one and
    // two.
    std::optional<FocusHandle> orphan(std::in_place, other);
    FocusMapTestAccess::free_slot(*other, orphan->id());
    // Both cloning the orphan and dropping it must detect that the slot is gone.
    EXPECT_DEATH(FocusHandle clone(*orphan), "cloning a focus handle whose slot is gone");
    EXPECT_DEATH(orphan.reset(), "dropping a focus handle whose slot is gone");
    // Restoring the slot lets the orphan's destructor run cleanly when the test ends.
    FocusMapTestAccess::restore_slot(*other, orphan->id());
}

// Handles cloned, looked up and dropped from many threads while the main thread creates and
// releases slots: the counts stay exact and nothing races (run under ThreadSanitizer too).
TEST(FocusTableThreaded, ClonesAndDropsFromManyThreadsKeepTheCountsExact) {
    auto map = std::make_shared<FocusMap>();
    std::vector<FocusHandle> shared;
    // Eight handles, each with a count of 1, are shared read-only by all the worker threads.
    for (int i = 0; i < 8; ++i)
        shared.emplace_back(map);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Each thread walks through the shared handles starting at its own offset t, so
                // the threads touch the same slots in different orders.
                const FocusHandle& source = shared[static_cast<std::size_t>(round + t) % shared.size()];
                // A copy, a lookup and a move each change the slot's count, and all of them are
                // dropped at the end of the iteration, so the counts balance out.
                FocusHandle clone = source;
                std::optional<FocusHandle> found = FocusHandle::for_id(clone.id(), map);
                // The lookup must succeed because source keeps the count at 1 or more for the
                // whole test.
                EXPECT_TRUE(found);
                std::optional<FocusHandle> moved = std::move(found);
            }
        });
    }
    // The churn thread keeps adding, dropping and releasing slots, so the table changes while the
    // workers update counts.
    std::thread churn([&] {
        while (!stop.load()) {
            std::optional<FocusHandle> temporary(std::in_place, map);
            temporary.reset();
            map->remove_dropped(map->dropped_ids());
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    // stop is set only after every worker has joined, so the churn runs for the whole period of
    // concurrent use.
    stop.store(true);
    churn.join();
    // After all the workers' copies are gone, each shared handle is back to a count of exactly 1.
    for (const FocusHandle& handle : shared)
        EXPECT_EQ(map->ref_count(handle.id()), 1u);
    map->remove_dropped(map->dropped_ids());
    // Once the last release has run, only the eight shared slots remain. Every temporary slot made
    // by the churn thread has been freed.
    EXPECT_EQ(map->len(), shared.size());
}

// ---- The window's focus ----

// A window whose root element claims the focus it is told to, with a child node that carries
// another focus and an action listener; a sibling node carries a third.
class WindowFocusTest : public AppTest {
protected:
    // Each field is a focus id that the root's prepaint puts on a node. An empty field leaves that
    // node without a focus id.
    struct Claims {
        std::optional<FocusId> root;
        std::optional<FocusId> child;
        std::optional<FocusId> sibling;
    };

    WindowFocusTest() {
        WindowOptions params = default_options();
        // The render closure captures these shared pointers by value, so it holds the state, and
        // tests change claims_ before the next redraw.
        auto claims = claims_;
        auto log = log_;
        auto handle = app().open_window(std::move(params), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[claims, log](Window&, App&) {
                    TestElement root("root", log);
                    // The hook builds the nodes by hand: the focus goes on the root element's
                    // node, and then a child node and a sibling node are each pushed and popped.
                    root.on_prepaint = [claims](Window& w, App&) {
                        DispatchTree& tree = w.next_dispatch_tree();
                        if (claims->root) {
                            tree.set_focus_id(*claims->root);
                            // The root's focus is recorded in the next frame only while the
                            // window's focus is that root id.
                            if (w.focused() == claims->root)
                                w.next_frame().focus = claims->root;
                        }
                        tree.push_node();
                        if (claims->child)
                            tree.set_focus_id(*claims->child);
                        // Only the child node registers a NoAction listener, with an empty
                        // callback. The availability tests need only that it is present.
                        tree.on_action(action_type_id<NoAction>(), nullptr);
                        tree.pop_node();
                        tree.push_node();
                        if (claims->sibling)
                            tree.set_focus_id(*claims->sibling);
                        tree.pop_node();
                    };
                    return AnyElement(std::move(root));
                }};
            });
        });
        EXPECT_TRUE(handle.has_value());
        window_ = *handle;
    }
    template <class F>
    auto in_window(F&& f) {
        // in_window returns f's result, unwrapped from the optional that update_window returns.
        return *app().update_window(window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    void redraw() {
        // Draws a frame and clears the result of the draw, so that queries about the rendered
        // frame see the nodes built in prepaint.
        in_window([](Window& w, App& a) { std::move(w.draw(a)).clear(a); });
    }
    // Counts how many times the root has been painted, to detect redraws.
    int paints() {
        return static_cast<int>(std::ranges::count(log_->entries, std::string("paint root (from prepaint root)")));
    }

    std::shared_ptr<Claims> claims_ = std::make_shared<Claims>();
    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    AnyWindowHandle window_;
};

TEST_F(WindowFocusTest, FocusSetsTheIdOnceAndIsIgnoredWhileDisabled) {
    FocusHandle handle = app().focus_handle();
    // A timer, not a spawned task: an unrun foreground task holds the App from its own queue.
    window_parts::set_pending_input(app(), window_, handle.id(), app().background_executor().timer(Duration::zero()));
    in_window([&](Window& w, App& a) {
        // Dirty is cleared first so that the assertion below can only pass if focus set it.
        w.invalidator().set_dirty(false);
        w.focus(handle, a);
        EXPECT_EQ(w.focused(), handle.id());
        EXPECT_EQ(w.focus_change_count(), 1u);
        // Changing the focus clears the pending input that was set for the same id.
        EXPECT_FALSE(w.has_pending_input());
        EXPECT_TRUE(w.invalidator().is_dirty());
    });
    // Pending input is armed again so the next block can show that a no-op focus leaves it alone.
    window_parts::set_pending_input(app(), window_, handle.id(), app().background_executor().timer(Duration::zero()));
    FocusHandle other = app().focus_handle();
    in_window([&](Window& w, App& a) {
        w.focus(handle, a);  // already focused: nothing
        EXPECT_EQ(w.focus_change_count(), 1u);
        // The focus was already on this id, so focusing it again changes nothing and the pending
        // input stays.
        EXPECT_TRUE(w.has_pending_input());
        // While focus is disabled, focusing another handle changes neither the focus nor the
        // count.
        w.focus_state().set_enabled(false);
        w.focus(other, a);
        EXPECT_EQ(w.focused(), handle.id());
        EXPECT_EQ(w.focus_change_count(), 1u);
    });
}

TEST_F(WindowFocusTest, ADroppedFocusedHandleKeepsFocusUntilTheFlushThenBlursWithOneRedraw) {
    std::optional<FocusHandle> handle = app().focus_handle();
    // The root element claims this handle's focus, so the rendered frame holds it.
    claims_->root = handle->id();
    int lost = 0;
    std::vector<std::size_t> current_paths;
    Subscription lost_sub = in_window([&](Window& w, App& a) {
        w.set_active(true);
        return w.on_focus_lost(a, [&](Window&, App&) {
            ++lost;
            return true;
        });
    });
    Subscription change_sub = in_window([&](Window& w, App& a) {
        return w.on_focus_change(a, [&](const WindowFocusEvent& e, Window&, App&) {
            current_paths.push_back(e.current_focus_path.size());
            return true;
        });
    });
    in_window([&](Window& w, App& a) { w.focus(*handle, a); });
    // After the focus and a redraw, the records are reset so that only the blur is measured from
    // here on.
    redraw();
    current_paths.clear();
    int paints_before = paints();
    std::uint64_t count_before = in_window([](Window& w, App&) { return w.focus_change_count(); });

    in_window([&](Window& w, App&) {
        handle.reset();
        // Still focused inside this update: release waits for the effect flush.
        EXPECT_TRUE(w.focused().has_value());
    });
    in_window([&](Window& w, App&) {
        // By the next update the release has run: the focus is cleared, counted once more, and the
        // window is marked dirty.
        EXPECT_FALSE(w.focused().has_value());
        EXPECT_EQ(w.focus_change_count(), count_before + 1);
        EXPECT_TRUE(w.invalidator().is_dirty());
    });
    // The dropped handle's slot has also been removed from the app's focus table.
    EXPECT_EQ(app().focus_map()->len(), 0u);
    release();
    std::shared_ptr<lumo_test::TestWindowState> state = window_state(window_);
    // The first frame request draws once for the blur.
    state->simulate_request_frame({});
    state->simulate_request_frame({});  // clean by now: no second draw
    EXPECT_EQ(paints(), paints_before + 1);
    // One focus-lost callback and one change event fired, and the change's current focus path was
    // empty.
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(current_paths, std::vector<std::size_t>{0});
}

TEST_F(WindowFocusTest, WithinFocusedAndTheFocusedNodeFollowTheRenderedFrame) {
    FocusHandle root = app().focus_handle();
    FocusHandle child = app().focus_handle();
    FocusHandle sibling = app().focus_handle();
    FocusHandle elsewhere = app().focus_handle();
    *claims_ = {root.id(), child.id(), sibling.id()};
    redraw();
    in_window([&](Window& w, App& a) {
        EXPECT_FALSE(root.id().within_focused(w, a));  // nothing focused
        // With no focus, or with an id that no node claims, the lookup falls back to node 0, the
        // view's node.
        EXPECT_EQ(w.focus_node_id_in_rendered_frame(std::nullopt), DispatchNodeId{0});
        EXPECT_EQ(w.focus_node_id_in_rendered_frame(elsewhere.id()), DispatchNodeId{0});
        // Node 0 is the view and node 1 its root element, which claims the root focus.
        EXPECT_EQ(w.focus_node_id_in_rendered_frame(root.id()), DispatchNodeId{1});
        EXPECT_EQ(w.focus_node_id_in_rendered_frame(child.id()), DispatchNodeId{2});
        EXPECT_EQ(w.focus_node_id_in_rendered_frame(sibling.id()), DispatchNodeId{3});
        w.focus(root, a);
        // within_focused holds for the focused node and for nodes below it, so focusing the root
        // includes both the child and the sibling.
        EXPECT_TRUE(root.id().within_focused(w, a));
        EXPECT_TRUE(child.id().within_focused(w, a));
        EXPECT_TRUE(sibling.id().within_focused(w, a));
        EXPECT_FALSE(elsewhere.id().within_focused(w, a));
        w.focus(child, a);
        EXPECT_TRUE(child.id().within_focused(w, a));
        // Once the child is focused, its ancestor the root and its sibling are no longer within
        // the focus.
        EXPECT_FALSE(root.id().within_focused(w, a));
        EXPECT_FALSE(sibling.id().within_focused(w, a));
    });
}

TEST_F(WindowFocusTest, AnActionIsAvailableOnlyAlongTheLiveFocusedPath) {
    std::optional<FocusHandle> child(std::in_place, app().focus_handle());
    FocusHandle sibling = app().focus_handle();
    claims_->child = child->id();
    claims_->sibling = sibling.id();
    redraw();
    in_window([&](Window& w, App& a) {
        // Nothing focused: the root alone, which has no listener.
        EXPECT_FALSE(w.is_action_available(NoAction{}, a));
        w.focus(*child, a);
        // The child's node has the listener, so the action becomes available.
        EXPECT_TRUE(w.is_action_available(NoAction{}, a));
        w.focus(sibling, a);
        // The sibling's path runs through the view, the root and the sibling, and none of these
        // has a listener.
        EXPECT_FALSE(w.is_action_available(NoAction{}, a));
        w.focus(*child, a);
        // Dropped but not yet released: the focus counts as none.
        child.reset();
        // The focus still names the child, yet the action counts as unavailable.
        EXPECT_FALSE(w.is_action_available(NoAction{}, a));
    });
}

}  // namespace
}  // namespace app_test
}  // namespace lumo
