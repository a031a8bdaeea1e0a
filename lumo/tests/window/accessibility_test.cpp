// The accessibility tree: the frame's builder, focus and active descendant with their log
// records (A11y alone), then windows on the test platform: the adapter's callbacks from
// another thread, trees built by the element protocol during real draws, and the actions an
// assistive technology asks for.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumo/window/element.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "runtime/app_modes.hpp"
#include "window/test_element.hpp"
#include "window/window_parts.hpp"

namespace lumo::app_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Every other node field keeps its default, so only the role distinguishes nodes built here.
A11yNode node_with_role(A11yRole role) {
    A11yNode node;
    node.role = role;
    return node;
}

// Linear search in update order; returns nullptr when the id is absent, so tests call it only for
// ids they expect.
const A11yNode* find_node(const A11yTreeUpdate& update, A11yNodeId id) {
    for (const auto& [node_id, node] : update.nodes)
        if (node_id == id)
            return &node;
    return nullptr;
}

// Update order, in which a node follows its descendants and the root comes last.
std::vector<A11yNodeId> ids_of(const A11yTreeUpdate& update) {
    std::vector<A11yNodeId> ids;
    for (const auto& entry : update.nodes)
        ids.push_back(entry.first);
    return ids;
}

// Generation 1 of slot index; the focus log renders it as "3v1".
FocusId focus_id(std::uint32_t index) { return FocusId{SlotKey{index, 1}}; }

// ---- A11y alone ----

class A11yFrameTest : public ::testing::Test {
protected:
    // Window size, scale factor and tab stop count are just recorded; the debug snapshot checks
    // them.
    A11yTreeUpdate end() { return a11y.end_frame({px(800), px(600)}, 2.0f, 3); }
    Lines messages() { return logs.messages(A11Y_LOG_TARGET); }

    lumo_test::LogCapture logs;
    A11y a11y{SharedText::from_static("Tessal Launcher"), false};
};

TEST_F(A11yFrameTest, AFrameWithoutNodesIsTheLabelledRootFocused) {
    a11y.begin_frame();
    A11yTreeUpdate update = end();
    ASSERT_EQ(update.nodes.size(), 1u);
    EXPECT_EQ(update.nodes[0].first, A11Y_ROOT_NODE);
    EXPECT_EQ(update.nodes[0].second.role, A11yRole::Window);
    EXPECT_EQ(update.nodes[0].second.label, "Tessal Launcher");
    EXPECT_EQ(update.focus, A11Y_ROOT_NODE);
    EXPECT_EQ(update.tree, A11yTree{});
    EXPECT_EQ(update.tree_id, 0u);
    EXPECT_EQ(a11y.initial_tree_update(), update);
    EXPECT_TRUE(messages().empty());
    // The snapshot of the last tree, with what end_frame was given.
    EXPECT_EQ(a11y.debug().update, update);
    EXPECT_EQ(a11y.debug().snapshot_count, 1u);
    EXPECT_EQ(a11y.debug().tab_stop_count, 3u);
    EXPECT_EQ(a11y.debug().scale_factor, 2.0f);
    EXPECT_EQ(a11y.debug().title, "Tessal Launcher");
    // Local time with milliseconds and a numeric offset: 2026-12-12T20:01:02.345+01:00.
    EXPECT_EQ(a11y.debug().captured_at.size(), 29u) << a11y.debug().captured_at;
    EXPECT_EQ(a11y.debug().captured_at[19], '.');
    EXPECT_EQ(a11y.debug().captured_at[26], ':');
    // Without a title the root has no label.
    A11y untitled(std::nullopt, false);
    untitled.begin_frame();
    EXPECT_EQ(untitled.end_frame({}, 1.0f, 0).nodes[0].second.label, std::nullopt);
}

TEST_F(A11yFrameTest, NodesNestAsPushedAndFinishAfterTheirDescendants) {
    a11y.begin_frame();
    A11yNodeBuilder& b = a11y.builder();
    ASSERT_TRUE(b.push(1, node_with_role(A11yRole::Group)));
    ASSERT_TRUE(b.push(2, node_with_role(A11yRole::Button)));
    b.pop();
    // A duplicate is refused; what it would have held attaches to the node enclosing it.
    EXPECT_FALSE(b.push(2, node_with_role(A11yRole::Label)));
    ASSERT_TRUE(b.push(3, node_with_role(A11yRole::Label)));
    b.pop();
    b.pop();
    A11yTreeUpdate update = end();
    // Each node is emitted when it finishes, so children precede their parent and the root comes
    // last.
    EXPECT_EQ(ids_of(update), (std::vector<A11yNodeId>{2, 3, 1, 0}));
    EXPECT_EQ(find_node(update, 0)->children, std::vector<A11yNodeId>{1});
    EXPECT_EQ(find_node(update, 1)->children, (std::vector<A11yNodeId>{2, 3}));
    EXPECT_EQ(find_node(update, 2)->role, A11yRole::Button);
    EXPECT_TRUE(messages().empty());
    // The next frame starts from nothing: id 2 may be pushed again.
    a11y.begin_frame();
    EXPECT_TRUE(a11y.builder().push(2, node_with_role(A11yRole::Button)));
}

TEST_F(A11yFrameTest, AnUnbalancedPushIsClosedAndLogged) {
    a11y.begin_frame();
    a11y.builder().push(1, node_with_role(A11yRole::Group));
    a11y.builder().push(2, node_with_role(A11yRole::Button));
    A11yTreeUpdate update = end();
    // The count includes the root: root plus the two unclosed pushes is 3.
    EXPECT_EQ(messages(), Lines{"a11y: Stack imbalance at end of frame: expected 1 (root), got 3. Some elements may "
                                "have pushed without popping."});
    // end_frame closes the open nodes, so they appear as if popped in order.
    EXPECT_EQ(ids_of(update), (std::vector<A11yNodeId>{2, 1, 0}));
    EXPECT_EQ(find_node(update, 1)->children, std::vector<A11yNodeId>{2});
}

TEST_F(A11yFrameTest, ANodeWithTheRootsIdIsRefusedAndLogged) {
    a11y.begin_frame();
    // Refused before anything is written, so the root keeps its Window role and gets no second
    // entry.
    EXPECT_FALSE(a11y.builder().push(A11Y_ROOT_NODE, node_with_role(A11yRole::Button)));
    ASSERT_TRUE(a11y.builder().push(1, node_with_role(A11yRole::Group)));
    a11y.builder().pop();
    A11yTreeUpdate update = end();
    EXPECT_EQ(ids_of(update), (std::vector<A11yNodeId>{1, 0}));
    EXPECT_EQ(find_node(update, 0)->role, A11yRole::Window);
    EXPECT_EQ(find_node(update, 0)->children, std::vector<A11yNodeId>{1});
    EXPECT_EQ(messages(), Lines{"a11y: an element's node id is 0, the root's; it gets no node"});
}

// A pop with no node of its own would take the root off the stack, and the next push would
// write under nothing.
TEST(A11yBuilderDeathTest, APopWithoutItsPushOrAPushOutsideAFrameStops) {
    // "threadsafe" runs each death in a freshly executed process rather than a fork, needed as
    // other tests here spawn threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    A11y a11y(std::nullopt, false);
    a11y.begin_frame();
    ASSERT_TRUE(a11y.builder().push(1, node_with_role(A11yRole::Group)));
    a11y.builder().pop();
    // The one push was already popped, so this pop has no node of its own.
    EXPECT_DEATH(a11y.builder().pop(), "a11y: pop without a matching push");
    a11y.end_frame({}, 1.0f, 0);
    // end_frame closes the frame; pushing after it stops the process as a builder that never began
    // does.
    EXPECT_DEATH(a11y.builder().push(2, node_with_role(A11yRole::Button)), "a11y: node pushed outside a frame");
    A11yNodeBuilder never_begun;
    EXPECT_DEATH(never_begun.push(2, node_with_role(A11yRole::Button)), "a11y: node pushed outside a frame");
}

TEST_F(A11yFrameTest, DanglingChildrenAreStripped) {
    a11y.begin_frame();
    A11yNode list = node_with_role(A11yRole::List);
    list.children = {7, 8};  // named by the element, never pushed
    a11y.builder().push(1, list);
    a11y.builder().push(8, node_with_role(A11yRole::ListItem));
    a11y.builder().pop();
    a11y.builder().pop();
    A11yTreeUpdate update = end();
    // Only the unpushed child 7 counts as missing; 8 was pushed as a node.
    EXPECT_EQ(messages(),
              Lines{"a11y: Node 1 references 1 children not present in the tree. Stripping invalid child references."});
    EXPECT_EQ(find_node(update, 1)->children, (std::vector<A11yNodeId>{8, 8}));
}

TEST_F(A11yFrameTest, FocusIsTheLastNodeSetAndANodelessFocusIsReportedOncePerFocusId) {
    // Frame 1: a focusable element that has no node.
    a11y.begin_frame();
    a11y.set_focusable(5, focus_id(3));
    a11y.set_focus(5);
    // A focusable element with no node cannot be focus, so focus falls back to the root.
    EXPECT_EQ(end().focus, A11Y_ROOT_NODE);
    Lines first = messages();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0],
              "a11y: focused element (FocusId(3v1)) has no accessibility node (it has an id but no role); "
              "assistive technology will announce the whole window instead. Give it both an `.id(...)` and a "
              "`.role(...)` to expose it.");
    // Frame 2: the same, not reported again.
    a11y.begin_frame();
    a11y.set_focusable(5, focus_id(3));
    a11y.set_focus(5);
    end();
    // The same FocusId as the frame before: no new message.
    EXPECT_EQ(messages().size(), 1u);
    // Frame 3: focus on nodes; two calls warn and the last wins; an unregistered node warns too.
    a11y.begin_frame();
    a11y.builder().push(1, node_with_role(A11yRole::Button));
    a11y.builder().pop();
    a11y.builder().push(2, node_with_role(A11yRole::Button));
    a11y.builder().pop();
    a11y.set_focusable(1, focus_id(4));
    a11y.set_focus(1);
    a11y.set_focus(2);
    // Both calls are honoured in order and the last one decides, even though node 2 never called
    // set_focusable.
    EXPECT_EQ(end().focus, 2u);
    Lines third = messages();
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third[1], "a11y: set_focus called for a node that was not registered with set_focusable (2)");
    EXPECT_EQ(third[2], "a11y: set_focus called more than once in a single frame; using last-wins (2)");
    // Frame 4: back on the nodeless element, reported again.
    a11y.begin_frame();
    a11y.set_focusable(5, focus_id(3));
    a11y.set_focus(5);
    end();
    // The nodeless focus comes back after focus sat on a node, so it is reported again and becomes
    // the last reported focus.
    EXPECT_EQ(messages().size(), 4u);
    EXPECT_EQ(a11y.last_reported_focus(), focus_id(3));
}

TEST_F(A11yFrameTest, AnActiveDescendantMustSitInsideTheFocusedNode) {
    a11y.begin_frame();
    A11yNodeBuilder& b = a11y.builder();
    b.push(1, node_with_role(A11yRole::List));
    a11y.set_focusable(1, focus_id(2));
    a11y.set_focus(1);
    // The focused node itself.
    a11y.set_active_descendant(1);
    b.push(2, node_with_role(A11yRole::ListItem));
    a11y.set_active_descendant(2);
    b.pop();
    b.push(3, node_with_role(A11yRole::ListItem));
    a11y.set_active_descendant(3);
    b.pop();
    b.pop();
    // Outside the focused node's subtree: ignored.
    b.push(4, node_with_role(A11yRole::Button));
    a11y.set_active_descendant(4);
    b.pop();
    // Not pushed: ignored.
    a11y.set_active_descendant(9);
    A11yTreeUpdate update = end();
    // The update's focus is the last valid active descendant, 3, not the focused node 1: node 4
    // lies outside 1's subtree and 9 was never pushed, and both are dropped without a message.
    EXPECT_EQ(update.focus, 3u);
    EXPECT_EQ(a11y.active_descendant(), std::optional<A11yNodeId>(3));
    EXPECT_EQ(messages(),
              (Lines{"a11y: set_active_descendant called on the focused node (1)",
                     "a11y: multiple nodes claimed the active descendant this frame; using last-wins (3)"}));
    // Without a focus node nothing is an active descendant.
    a11y.begin_frame();
    a11y.builder().push(2, node_with_role(A11yRole::ListItem));
    a11y.set_active_descendant(2);
    a11y.builder().pop();
    // With no focused node there is no subtree to hold an active descendant, so node 2 is ignored
    // and focus stays on the root.
    EXPECT_EQ(end().focus, A11Y_ROOT_NODE);
}

TEST(A11yNodeId, IsSipHash13OfThePathUnderZeroKeys) {
    // Goldens of the feed: the path's length, then per id its tag and its payload.
    ElementId integer = ElementId::integer(5);
    EXPECT_EQ(GlobalElementId(std::span(&integer, 1)).a11y_node_id(), 0x13d7f40ff78dde12ull);
    ElementId path[] = {ElementId::name(SharedText::from_static("root")), ElementId::integer(7)};
    GlobalElementId global(path);
    EXPECT_EQ(global.a11y_node_id(), 0x35de329f19206eabull);
    // A copy of the path, built again: the same node.
    ElementId again[] = {ElementId::name(SharedText("root")), ElementId::integer(7)};
    // A path rebuilt from a runtime string gives the same node as one from a static string: the
    // node id depends on contents, not on storage.
    EXPECT_EQ(GlobalElementId(again).a11y_node_id(), global.a11y_node_id());
    // The same id under another parent, or the parent alone, is another node.
    ElementId other[] = {ElementId::name(SharedText::from_static("other")), ElementId::integer(7)};
    EXPECT_NE(GlobalElementId(other).a11y_node_id(), global.a11y_node_id());
    // A one-element prefix of the path hashes to another node, since the path length is part of
    // what is hashed.
    EXPECT_NE(GlobalElementId(std::span(path, 1)).a11y_node_id(), global.a11y_node_id());
}

// ---- In a window ----

// A box of fixed size with an optional id and role, children, and hooks into its prepaint and
// synthetic children.
struct RoleElement : ParentElement<RoleElement> {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    // With an id the element's path gets a segment; a node comes only when a role is set too.
    std::optional<ElementId> element_id;
    std::optional<A11yRole> role;
    std::optional<std::string> label;
    // Fixed size in logical pixels, defaulting to 100 x 40, used as-is by request_layout.
    float width = 100.0f;
    float height = 40.0f;
    std::vector<AnyElement> children_;
    // Runs at the start of this element's prepaint, before its children's.
    std::function<void(const std::optional<GlobalElementId>&, Window&, App&)> on_prepaint;
    // Called through std::exchange, so it runs at most once per element value and is then cleared.
    std::function<void(A11yNodeBuilder&, A11yNodeId)> synthetic;

    std::vector<AnyElement>& children_mut() { return children_; }
    std::optional<ElementId> id() const { return element_id; }
    std::optional<A11yRole> a11y_role() const { return role; }
    void write_a11y_info(A11yNode& node) const { node.label = label; }
    // A later call on the same element finds synthetic empty and adds no children.
    void a11y_synthetic_children(A11yNodeBuilder& builder, A11yNodeId id) {
        if (synthetic)
            std::exchange(synthetic, nullptr)(builder, id);
    }

    // Children are laid out first so their layout ids can be passed to the parent box of fixed
    // size.
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        std::vector<LayoutId> child_ids;
        for (AnyElement& child : children_)
            child_ids.push_back(child.request_layout(window, app));
        Style style;
        style.size = {Length(px(width)), Length(px(height))};
        return {window.request_layout(style, child_ids), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels>, LayoutState&, Window& window,
                          App& app) {
        if (on_prepaint)
            on_prepaint(global_id, window, app);
        for (AnyElement& child : children_)
            child.prepaint(window, app);
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window& window,
               App& app) {
        for (AnyElement& child : children_)
            child.paint(window, app);
    }
};

// Compile-time proof that the struct meets the Element concept before it goes into AnyElement.
static_assert(Element<RoleElement>);

RoleElement role_element(std::string id, std::optional<A11yRole> role) {
    RoleElement e;
    e.element_id = ElementId::name(SharedText(std::move(id)));
    e.role = role;
    return e;
}

class A11yWindowTest : public AppTest {
protected:
    using Build = std::function<AnyElement()>;

    // The builder sits in a shared_ptr that the view's render closure copies, so each draw calls
    // the builder the test passed, even after this call returns.
    void open(Build build, std::optional<std::string> title = "Tessal Launcher") {
        build_ = std::make_shared<Build>(std::move(build));
        WindowOptions options = default_options();
        if (title)
            options.titlebar = TitlebarOptions{SharedText(*title), false, std::nullopt};
        auto built = build_;
        auto handle = app().open_window(std::move(options), [&](Window&, App& app) {
            return app.new_entity<TestView>(
                [&](Context<TestView>&) { return TestView{[built](Window&, App&) { return (*built)(); }}; });
        });
        // ASSERT in a void function returns early, leaving window_ and state_ unset for a failed
        // open.
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(*handle);
    }
    template <class F>
    auto in_window(F&& f) {
        // Dereferences update_window's result, so it is only for a window still open.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    // The platform's side, with the App free as the platform finds it.
    void run() {
        // After release(), runs the dispatcher's queued tasks until none remain, as the platform's
        // loop would.
        release();
        platform().test_dispatcher()->run_until_parked();
    }
    void tick() {
        release();
        // Asks the window to draw, as the platform does each frame; nothing is built unless
        // something made it dirty.
        state_->simulate_request_frame();
    }
    void redraw() {
        // refresh marks the window dirty, so the tick that follows draws a full frame.
        in_window([](Window& w, App&) { w.refresh(); });
        tick();
    }
    // As an assistive technology would: on a thread of its own.
    std::optional<A11yTreeUpdate> activate_from_another_thread() {
        std::optional<A11yTreeUpdate> initial;
        // The thread is joined before returning, so initial is set by the time it is read.
        std::thread adapter([&] { initial = state_->a11y_callbacks->activation(); });
        adapter.join();
        return initial;
    }
    void request_from_another_thread(A11yActionRequest request) {
        std::thread adapter([&] { state_->a11y_callbacks->action(request); });
        adapter.join();
        // Running the dispatcher afterwards lets the task the request queued reach the window.
        run();
    }
    // The node of an element under the root view, by the names of the identified elements.
    A11yNodeId node_id_of(std::initializer_list<const char*> path) {
        // The path begins with the root view's entity id, as for elements under that view, so the
        // hash matches the one the draw computed.
        std::vector<ElementId> ids{
            ElementId::view(in_window([](Window& w, App&) { return w.root_view()->entity_id(); }))};
        for (const char* name : path)
            ids.push_back(ElementId::name(SharedText(std::string(name))));
        return GlobalElementId(ids).a11y_node_id();
    }

    std::shared_ptr<Build> build_;
    std::optional<AnyWindowHandle> window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

TEST_F(A11yWindowTest, ActivationFromAnotherThreadRefreshesAndTheNextFrameSendsAWholeTree) {
    open([] { return AnyElement(RoleElement{}); });
    tick();
    // No adapter has activated yet, so drawing builds no tree.
    EXPECT_EQ(state_->a11y_tree_updates, 0);  // nobody listens: no tree
    lumo_test::LogCapture logs;
    std::optional<A11yTreeUpdate> initial = activate_from_another_thread();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->nodes.size(), 1u);
    EXPECT_EQ(initial->nodes[0].second.label, "Tessal Launcher");
    EXPECT_EQ(logs.messages(log::WINDOW), Lines{"Accessibility activated"});
    // Activation alone does not dirty the window; it queues a task to refresh it, as the next
    // lines show.
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
    run();  // the activation task refreshes the window
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
    tick();
    ASSERT_EQ(state_->a11y_tree_updates, 1);
    EXPECT_EQ(*state_->last_a11y_tree_update, *initial);  // no roles: the root alone, focus 0
    EXPECT_EQ(logs.messages(log::WINDOW).back(), "Sending a11y tree update: 1 nodes");
    // Every frame sends the whole tree again.
    redraw();
    EXPECT_EQ(state_->a11y_tree_updates, 2);
}

TEST_F(A11yWindowTest, ElementsWithRolesAndIdsNestTheirNodesWithDeviceBounds) {
    open([] {
        RoleElement outer = role_element("outer", A11yRole::Group);
        outer.label = "Panel";
        // An id without a role adds its name to descendants' paths but gets no node, so inner
        // attaches straight to outer.
        RoleElement plain = role_element("plain", std::nullopt);  // an id, no role
        plain.child(role_element("inner", A11yRole::Button));
        // A role without an id cannot form a path, so no node is made for it.
        RoleElement anonymous;  // a role but no id
        anonymous.role = A11yRole::Button;
        outer.child(std::move(plain)).child(std::move(anonymous));
        return AnyElement(std::move(outer));
    });
    in_window([](Window& w, App&) { w.set_scale_factor(1.5f); });
    activate_from_another_thread();
    run();
    tick();
    const A11yTreeUpdate& update = *state_->last_a11y_tree_update;
    A11yNodeId outer = node_id_of({"outer"});
    A11yNodeId inner = node_id_of({"outer", "plain", "inner"});
    EXPECT_EQ(ids_of(update), (std::vector<A11yNodeId>{inner, outer, 0}));
    EXPECT_EQ(find_node(update, 0)->children, std::vector<A11yNodeId>{outer});
    EXPECT_EQ(find_node(update, outer)->children, std::vector<A11yNodeId>{inner});
    EXPECT_EQ(find_node(update, outer)->label, "Panel");
    // Boxes of 100 x 40 at the top left, at scale 1.5.
    EXPECT_EQ(find_node(update, outer)->bounds, (A11yRect{0.0, 0.0, 150.0, 60.0}));
    EXPECT_EQ(find_node(update, inner)->bounds, (A11yRect{0.0, 0.0, 150.0, 60.0}));
    // The window keeps bounds in logical pixels, before scaling.
    EXPECT_EQ(in_window([&](Window& w, App&) { return w.a11y().bounds(inner); }),
              (Bounds<Pixels>{{px(0), px(0)}, {px(100), px(40)}}));
    // The same paths give the same nodes in the next frame.
    redraw();
    EXPECT_EQ(ids_of(*state_->last_a11y_tree_update), (std::vector<A11yNodeId>{inner, outer, 0}));
}

TEST_F(A11yWindowTest, ASecondElementWithTheSameIdGetsNoNodeNorSyntheticChildren) {
    // Held by a shared_ptr because the build closure runs at each draw after this scope's locals
    // are copied into it.
    auto synthetic_calls = std::make_shared<std::vector<A11yNodeId>>();
    open([synthetic_calls] {
        RoleElement list = role_element("list", A11yRole::List);
        auto item = [&](const char* child) {
            RoleElement e = role_element("item", A11yRole::ListItem);
            e.synthetic = [synthetic_calls](A11yNodeBuilder& builder, A11yNodeId id) {
                synthetic_calls->push_back(id);
                builder.push(id + 1, node_with_role(A11yRole::Label));
                builder.pop();
            };
            e.child(role_element(child, A11yRole::Label));
            return e;
        };
        list.child(item("first")).child(item("second"));
        return AnyElement(std::move(list));
    });
    activate_from_another_thread();
    run();
    tick();
    const A11yTreeUpdate& update = *state_->last_a11y_tree_update;
    A11yNodeId list = node_id_of({"list"});
    A11yNodeId item = node_id_of({"list", "item"});
    A11yNodeId first = node_id_of({"list", "item", "first"});
    A11yNodeId second = node_id_of({"list", "item", "second"});
    // Only the first item got a node, so only it ran its synthetic children, under its own node
    // id.
    EXPECT_EQ(*synthetic_calls, std::vector<A11yNodeId>{item});
    // Its own child first, then the synthetic node pushed during the same node's build.
    EXPECT_EQ(find_node(update, item)->children, (std::vector<A11yNodeId>{first, item + 1}));
    // The refused item's child attaches outward, to the list.
    EXPECT_EQ(find_node(update, list)->children, (std::vector<A11yNodeId>{item, second}));
}

TEST_F(A11yWindowTest, DeactivationDuringADrawDropsItsUpdate) {
    auto deactivate = std::make_shared<bool>(false);
    // A pointer to state_, because state_ is set only after open returns while the closure reads
    // it later, during draws.
    std::shared_ptr<lumo_test::TestWindowState>* state = &state_;
    open([deactivate, state] {
        RoleElement e = role_element("e", A11yRole::Button);
        e.on_prepaint = [deactivate, state](const auto&, Window&, App&) {
            if (*deactivate) {
                // Deactivates from a thread of its own in the middle of prepaint, as an adapter
                // might.
                std::thread adapter([state] { (*state)->a11y_callbacks->deactivation(); });
                adapter.join();
            }
        };
        return AnyElement(std::move(e));
    });
    activate_from_another_thread();
    run();
    tick();
    EXPECT_EQ(state_->a11y_tree_updates, 1);
    *deactivate = true;
    lumo_test::LogCapture logs;
    redraw();
    // The frame that was drawing when deactivation came sends no update.
    EXPECT_EQ(state_->a11y_tree_updates, 1);
    EXPECT_EQ(logs.messages(log::WINDOW), Lines{"Accessibility deactivated"});
    // The notice refreshes; the frame after builds nothing.
    *deactivate = false;
    run();
    tick();
    EXPECT_EQ(state_->a11y_tree_updates, 1);
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.a11y().is_active_this_frame(); }));
}

TEST_F(A11yWindowTest, AWindowOpenedWithAccessibilityOffNeverInstallsTheAdapter) {
    app().modes().set_accessibility_off(true);
    open([] { return AnyElement(role_element("e", A11yRole::Button)); });
    // With accessibility off no callbacks are installed, so no adapter can activate the window.
    EXPECT_FALSE(state_->a11y_callbacks.has_value());
    redraw();
    EXPECT_EQ(state_->a11y_tree_updates, 0);
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.a11y().is_off() && !w.a11y().is_active_this_frame(); }));
}

// A focusable button, registered as the element code does, and mouse listeners that record.
class A11yActionTest : public A11yWindowTest {
protected:
    void SetUp() override {
        // A focus handle from the app, registered on the button's node at every prepaint.
        handle_.emplace(app().focus_handle());
        // Copies of the shared members let the build closure, run at each draw, read flags the
        // test flips later and append to the list the test reads.
        auto seen = seen_;
        auto handle = *handle_;
        auto with_listener = with_listener_;
        open([seen, handle, with_listener] {
            RoleElement button = role_element("button", A11yRole::Button);
            button.element_id = ElementId::name(SharedText::from_static("button"));
            button.on_prepaint = [seen, handle, with_listener](const std::optional<GlobalElementId>& id, Window& w,
                                                               App&) {
                // The button's path is the root view plus "button", since the root element has no
                // id, matching node_id_of({"button"}).
                A11yNodeId node = id->a11y_node_id();
                w.a11y().set_focusable(node, handle.id());
                // Read at each prepaint, so a change takes effect only after a redraw.
                if (*with_listener)
                    w.on_a11y_action(node, A11yAction::Click,
                                     [seen](const std::optional<A11yActionData>&, Window&, App&) {
                                         seen->push_back("click listener");
                                     });
                // Recorded only in the bubble phase, so each event appears once.
                w.on_mouse_event<MouseDownEvent>([seen](const MouseDownEvent& e, DispatchPhase p, Window&, App&) {
                    if (p == DispatchPhase::Bubble)
                        seen->push_back(
                            fmt::format("down {} at ({}, {})", e.click_count, e.position.x.value, e.position.y.value));
                });
                w.on_mouse_event<MouseUpEvent>([seen](const MouseUpEvent&, DispatchPhase p, Window&, App&) {
                    if (p == DispatchPhase::Bubble)
                        seen->push_back("up");
                });
            };
            RoleElement root;
            root.width = 800;
            root.height = 600;
            root.child(std::move(button));
            return AnyElement(std::move(root));
        });
        activate_from_another_thread();
        run();
        tick();
        // Computed after the first draw, when the root view exists to head the path.
        button_ = node_id_of({"button"});
    }
    void TearDown() override { release(); }

    std::shared_ptr<Lines> seen_ = std::make_shared<Lines>();
    std::shared_ptr<bool> with_listener_ = std::make_shared<bool>(false);
    std::optional<FocusHandle> handle_;
    A11yNodeId button_ = 0;
};

TEST_F(A11yActionTest, AClickWithoutListenerIsAPressAndReleaseAtTheNodesCentre) {
    request_from_another_thread({A11yAction::Click, button_, std::nullopt});
    // With no listener the window presses and releases at the node's centre: the 100 x 40 button
    // at the top left gives (50, 20), one click.
    EXPECT_EQ(*seen_, (Lines{"down 1 at (50, 20)", "up"}));
}

TEST_F(A11yActionTest, AClickWithAListenerRunsOnlyTheListenerAndItStaysForTheFrame) {
    *with_listener_ = true;
    // The flag is read only during prepaint, so this draw is what registers the listener.
    redraw();
    request_from_another_thread({A11yAction::Click, button_, std::nullopt});
    request_from_another_thread({A11yAction::Click, button_, std::nullopt});
    // Two requests without a draw between them both reach the listener, and no mouse events are
    // recorded.
    EXPECT_EQ(*seen_, (Lines{"click listener", "click listener"}));
    // A listener for another action leaves the window to act.
    request_from_another_thread({A11yAction::Focus, button_, std::nullopt});
    // A Click listener does not take Focus requests; the window focuses the button's handle
    // itself.
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), handle_->id());
}

TEST_F(A11yActionTest, FocusAndBlur) {
    request_from_another_thread({A11yAction::Focus, button_, std::nullopt});
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), handle_->id());
    auto never = app().foreground_executor().spawn([]() -> task_runtime::Future<void> { co_return; }());
    // Input pending under the focused handle, which Blur must drop along with the focus.
    window_parts::set_pending_input(app(), *window_, handle_->id(), std::move(never));
    request_from_another_thread({A11yAction::Blur, button_, std::nullopt});
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), std::nullopt);
    EXPECT_FALSE(window_parts::has_pending_input(app(), *window_));
    // Blur marks the window dirty so the change is drawn.
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
}

TEST_F(A11yActionTest, RequestsForAMissingNodeDoNothingButBlurStillDropsPendingKeystrokes) {
    lumo_test::LogCapture logs;
    A11yNodeId missing = node_id_of({"gone"});
    // No node has this path, so neither Click nor Focus finds anything to act on.
    request_from_another_thread({A11yAction::Click, missing, std::nullopt});
    request_from_another_thread({A11yAction::Focus, missing, std::nullopt});
    EXPECT_TRUE(seen_->empty());
    EXPECT_EQ(in_window([](Window& w, App&) { return w.focused(); }), std::nullopt);
    auto never = app().foreground_executor().spawn([]() -> task_runtime::Future<void> { co_return; }());
    window_parts::set_pending_input(app(), *window_, handle_->id(), std::move(never));
    request_from_another_thread({A11yAction::Blur, missing, std::nullopt});
    // Blur drops pending input even when its node is missing.
    EXPECT_FALSE(window_parts::has_pending_input(app(), *window_));
    request_from_another_thread({A11yAction::Expand, button_, std::nullopt});
    // Expand has no handling at all, so the window logs it with the node id.
    EXPECT_EQ(logs.messages(log::WINDOW).back(), fmt::format("Unhandled a11y action: Expand on {}", button_));
}

TEST_F(A11yActionTest, ARequestForAClosedWindowIsLogged) {
    // A copy of the callback taken now, since removing the window also removes the platform window
    // holding it.
    auto action = state_->a11y_callbacks->action;  // the platform window goes with the window
    in_window([](Window& w, App&) { w.remove_window(); });
    lumo_test::LogCapture logs;
    action({A11yAction::Click, button_, std::nullopt});
    run();
    Lines errors = logs.messages(log::WINDOW);
    ASSERT_EQ(errors.size(), 1u);
    // The logged error names the source file it came from as well as the lost window.
    EXPECT_TRUE(errors[0].ends_with(": window not found")) << errors[0];
    EXPECT_TRUE(errors[0].find("window_a11y.cpp") != std::string::npos) << errors[0];
}

}  // namespace
}  // namespace lumo::app_test
