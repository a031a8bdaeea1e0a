// The dispatch tree: building with set_active_node and reuse_subtree, the path queries, and the
// keymap matched along a path with pending sequences and their replays.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/window.hpp"

namespace lumo {
namespace {

// Each action type compares equal to any instance of itself, so a test can match on type alone.
// `describe` shows the part of NAME after its first "::", here "First".
struct First final : ActionBase<First> {
    static constexpr std::string_view NAME = "dispatch_test::First";
    friend bool operator==(const First&, const First&) noexcept { return true; }
};
struct Second final : ActionBase<Second> {
    static constexpr std::string_view NAME = "dispatch_test::Second";
    friend bool operator==(const Second&, const Second&) noexcept { return true; }
};

// Builds a KeyContext with one entry. It is used both to give a node its context and to write the
// expected context stacks.
KeyContext context(std::string_view key) {
    KeyContext c;
    c.add(SharedText(key));
    return c;
}

// Dereferences the parse result directly, so every text passed here must be a keystroke that
// parses.
Keystroke keystroke(std::string_view text) { return *Keystroke::parse(text); }

// Keeps the given order, so the result can be compared whole with a pending sequence.
SmallVec<Keystroke, 1> keystrokes(std::initializer_list<std::string_view> texts) {
    SmallVec<Keystroke, 1> out;
    for (std::string_view text : texts)
        out.push_back(keystroke(text));
    return out;
}

// An Unbind is recognised by its dynamic type before its name is read. Any other action is shown
// by the text after the first "::" of its name, so "dispatch_test::Second" gives "Second".
std::string describe(const Action& action) {
    if (dynamic_cast<const Unbind*>(&action) != nullptr)
        return "Unbind";
    std::string_view name = action.name();
    return std::string(name.substr(name.find("::") + 2));
}

// Keeps the order of the bindings, so every expectation checks the order of selection as well as
// the set.
template <class Bindings>
std::vector<std::string> names(const Bindings& bindings) {
    std::vector<std::string> out;
    for (const KeyBinding& binding : bindings)
        out.push_back(describe(binding.action()));
    return out;
}

// A binding row: keystrokes, an action by name ("First", "Second", "NoAction",
// "Unbind:First"), and an optional context predicate.
struct Row {
    const char* keys;
    const char* action;
    const char* context = nullptr;
};

// An absent context leaves the predicate empty, and such a binding counts at the full depth of the
// path. "Unbind:First" names First through its NAME. An unknown name records a test failure but
// still returns a First binding, so the case can run to its end.
KeyBinding binding(const Row& row) {
    std::optional<std::string_view> ctx;
    if (row.context != nullptr)
        ctx = row.context;
    std::string_view action = row.action;
    if (action == "First")
        return KeyBinding(row.keys, First{}, ctx);
    if (action == "Second")
        return KeyBinding(row.keys, Second{}, ctx);
    if (action == "NoAction")
        return KeyBinding(row.keys, NoAction{}, ctx);
    if (action == "Unbind:First")
        return KeyBinding(row.keys, Unbind(SharedText(First::NAME)), ctx);
    ADD_FAILURE() << "unknown action " << action;
    return KeyBinding(row.keys, First{}, ctx);
}

// A tree Workspace > Editor, node 1 the target, over a keymap of the rows.
struct PathFixture {
    // The bindings are added to the keymap before any node exists. Node 0 (Workspace) is pushed
    // first and node 1 (Editor) inside it. Both are closed before the path to node 1 is taken, so
    // the path runs 0 then 1 and its context stack is Workspace then Editor.
    explicit PathFixture(const std::vector<Row>& rows) {
        std::vector<KeyBinding> bindings;
        for (const Row& row : rows)
            bindings.push_back(binding(row));
        keymap->borrow_mut()->add_bindings(std::move(bindings));
        tree.push_node();
        tree.set_key_context(context("Workspace"));
        tree.push_node();
        tree.set_key_context(context("Editor"));
        tree.pop_node();
        tree.pop_node();
        path = tree.dispatch_path(DispatchNodeId{1});
    }
    // The tree holds the same cell, so bindings added through `keymap` are what the tree matches
    // against.
    std::shared_ptr<BorrowCell<Keymap>> keymap = std::make_shared<BorrowCell<Keymap>>(std::in_place);
    DispatchTree tree{keymap, nullptr};
    DispatchTree::DispatchPath path;
};

// `typed` is the whole input given at once. `selected` lists the expected action names in order.
// `pending` says whether the input must wait for a longer binding.
struct MatchCase {
    const char* what;
    std::vector<Row> rows;
    std::vector<std::string_view> typed;
    std::vector<std::string> selected;
    bool pending;
};

TEST(DispatchTreeKeymap, BindingsAlongAPathFollowDepthRecencyAndDisablers) {
    // Depth is the position of the predicate's context on the path: Editor is 2, Workspace is 1,
    // and no predicate counts as 2. Within a depth, the later binding comes first. A NoAction
    // removes a binding only when it is deeper, or equal and later. An Unbind acts only on its own
    // keystroke sequence.
    const MatchCase cases[] = {
        {"equal depth: the later binding first, both returned",
         {{"a", "First", "Editor"}, {"a", "Second", "Editor"}},
         {"a"},
         {"Second", "First"},
         false},
        {"a deeper context beats a later shallower one",
         {{"a", "First", "Editor"}, {"a", "Second", "Workspace"}},
         {"a"},
         {"First", "Second"},
         false},
        {"no predicate: the full depth",
         {{"a", "First"}, {"a", "Second", "Workspace"}},
         {"a"},
         {"First", "Second"},
         false},
        {"a predicate holding nowhere on the path is never selected", {{"a", "First", "Terminal"}}, {"a"}, {}, false},
        {"NoAction deeper removes", {{"a", "First", "Workspace"}, {"a", "NoAction", "Editor"}}, {"a"}, {}, false},
        {"NoAction later at equal depth removes",
         {{"a", "First", "Editor"}, {"a", "NoAction", "Editor"}},
         {"a"},
         {},
         false},
        {"NoAction shallower does not",
         {{"a", "First", "Editor"}, {"a", "NoAction", "Workspace"}},
         {"a"},
         {"First"},
         false},
        {"NoAction earlier at equal depth does not",
         {{"a", "NoAction", "Editor"}, {"a", "First", "Editor"}},
         {"a"},
         {"First"},
         false},
        {"Unbind removes the action it names",
         {{"a", "First"}, {"a", "Second"}, {"a", "Unbind:First"}},
         {"a"},
         {"Second"},
         false},
        {"Unbind of another sequence leaves the binding",
         {{"a b", "First"}, {"a", "Unbind:First"}},
         {"a", "b"},
         {"First"},
         false},
        {"a longer binding added later keeps the shorter one pending",
         {{"a", "First"}, {"a b", "Second"}},
         {"a"},
         {"First"},
         true},
        {"a longer binding added earlier is cut off by the shorter one",
         {{"a b", "Second"}, {"a", "First"}},
         {"a"},
         {"First"},
         false},
        {"a later NoAction of the longer sequence ends the wait",
         {{"a b", "Second"}, {"a b", "NoAction"}},
         {"a"},
         {},
         false},
    };
    // Each case builds its own fixture, so the keymaps never mix. The trace names the failing
    // case.
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        PathFixture f(c.rows);
        SmallVec<Keystroke, 1> input;
        for (std::string_view t : c.typed)
            input.push_back(keystroke(t));
        PathBindings result = f.tree.bindings_for_input({input.data(), input.size()}, f.path);
        EXPECT_EQ(names(result.bindings), c.selected);
        EXPECT_EQ(result.pending, c.pending);
        // The context stack comes from the path alone, so it is the same in every case whatever
        // the keymap holds.
        EXPECT_EQ(result.context_stack, (std::vector<KeyContext>{context("Workspace"), context("Editor")}));
    }
}

// "a" has its own binding, but "a b" could still follow. The first key therefore waits: it is
// pending, marked as bound, and runs nothing.
TEST(DispatchTreeKeymap, APrefixOfALongerBindingWaitsAndIsReplayedWhenTheNextKeyCannotContinueIt) {
    PathFixture f({{"a", "First"}, {"a b", "Second"}});
    KeyDispatchResult first = f.tree.dispatch_key({}, keystroke("a"), f.path);
    EXPECT_EQ(first.pending, keystrokes({"a"}));
    EXPECT_TRUE(first.pending_has_binding);
    EXPECT_TRUE(first.bindings.empty());

    // "x" cannot continue "a b", so the wait ends. "a" is replayed with its First binding, and "x"
    // matches nothing.
    KeyDispatchResult next = f.tree.dispatch_key(first.pending, keystroke("x"), f.path);
    EXPECT_TRUE(next.pending.empty());
    EXPECT_TRUE(next.bindings.empty());
    ASSERT_EQ(next.to_replay.size(), 1u);
    EXPECT_EQ(next.to_replay[0].keystroke, keystroke("a"));
    EXPECT_EQ(names(next.to_replay[0].bindings), std::vector<std::string>{"First"});

    // Starts again from `first.pending` rather than from `next`, so this branch begins from a
    // single typed "a", apart from the "x" branch.
    KeyDispatchResult completed = f.tree.dispatch_key(first.pending, keystroke("b"), f.path);
    EXPECT_EQ(names(completed.bindings), std::vector<std::string>{"Second"});
    EXPECT_TRUE(completed.to_replay.empty());
}

// After "a b", only "a b d" can still match, and no binding exists for the prefix itself, so
// `pending_has_binding` is false.
TEST(DispatchTreeKeymap, AnAbandonedPrefixReplaysWhatItCannotUseAndTheRestIsMatchedAgain) {
    PathFixture f({{"a b d", "First"}, {"b c", "Second"}});
    KeyDispatchResult after_a = f.tree.dispatch_key({}, keystroke("a"), f.path);
    KeyDispatchResult after_b = f.tree.dispatch_key(after_a.pending, keystroke("b"), f.path);
    EXPECT_EQ(after_b.pending, keystrokes({"a", "b"}));
    EXPECT_FALSE(after_b.pending_has_binding);

    // "c" breaks "a b d". The unbound "a" is replayed with no bindings, and the rest, "b c", is
    // matched anew and selects Second.
    KeyDispatchResult after_c = f.tree.dispatch_key(after_b.pending, keystroke("c"), f.path);
    ASSERT_EQ(after_c.to_replay.size(), 1u);
    EXPECT_EQ(after_c.to_replay[0].keystroke, keystroke("a"));
    EXPECT_TRUE(after_c.to_replay[0].bindings.empty());
    EXPECT_EQ(names(after_c.bindings), std::vector<std::string>{"Second"});
    EXPECT_TRUE(after_c.pending.empty());
}

// "a", "a b" and "a b c" are all bound, so after "a b" the wait goes on for "c".
TEST(DispatchTreeKeymap, AnAbandonedSequenceReplaysItsLongestBoundPrefixNotTheShortest) {
    PathFixture f({{"a", "First"}, {"a b", "Second"}, {"a b c", "First"}});
    KeyDispatchResult after_a = f.tree.dispatch_key({}, keystroke("a"), f.path);
    KeyDispatchResult after_b = f.tree.dispatch_key(after_a.pending, keystroke("b"), f.path);
    ASSERT_EQ(after_b.pending, keystrokes({"a", "b"}));

    // "d" ends the wait. A single replay entry is made, for the longest bound prefix "a b". It
    // carries the last keystroke "b" and the Second binding, and "a" gets no separate entry.
    KeyDispatchResult after_d = f.tree.dispatch_key(after_b.pending, keystroke("d"), f.path);
    ASSERT_EQ(after_d.to_replay.size(), 1u);
    EXPECT_EQ(after_d.to_replay[0].keystroke, keystroke("b"));
    EXPECT_EQ(names(after_d.to_replay[0].bindings), std::vector<std::string>{"Second"});
    EXPECT_TRUE(after_d.bindings.empty());
    EXPECT_TRUE(after_d.pending.empty());
}

// Flushing ["a", "b"] with "a b c" unfinished replays "a" through its own binding. What is left,
// "b", is replayed alone and unbound.
TEST(DispatchTreeKeymap, FlushingReplaysEveryPendingKeystrokeThroughItsLongestPrefix) {
    PathFixture f({{"a", "First"}, {"a b c", "Second"}});
    SmallVec<Replay, 1> replays = f.tree.flush_dispatch(keystrokes({"a", "b"}), f.path);
    ASSERT_EQ(replays.size(), 2u);
    EXPECT_EQ(replays[0].keystroke, keystroke("a"));
    EXPECT_EQ(names(replays[0].bindings), std::vector<std::string>{"First"});
    EXPECT_EQ(replays[1].keystroke, keystroke("b"));
    EXPECT_TRUE(replays[1].bindings.empty());
}

// Empty pending input is rejected with this message rather than giving no replays.
TEST(DispatchTreeKeymapDeathTest, FlushingNothingIsABrokenInvariant) {
    PathFixture f({});
    EXPECT_DEATH((void)f.tree.flush_dispatch({}, f.path), "flush_dispatch of empty pending input");
}

// ---- Structure ----

FocusId focus_id(std::uint32_t index) { return FocusId{SlotKey{index, 1}}; }
// Both helpers fix the second field at 1, so ids built from equal indexes are equal.
EntityId entity(std::uint32_t index) { return EntityId{index, 1}; }

// Builds node 0 (W, view 1) holding 1 (E), which holds 2, and then 3 (T) as a second child of 0.
TEST(DispatchTree, SetActiveNodeClosesSiblingsAndRebuildsTheStacksWhenTheParentIsNotOpen) {
    DispatchTree tree;
    // 0 (W, view 1) > 1 (E) > 2; 0 > 3 (T)
    tree.push_node();
    tree.set_key_context(context("W"));
    tree.set_view_id(entity(1));
    tree.push_node();
    tree.set_key_context(context("E"));
    tree.push_node();
    tree.pop_node();
    tree.pop_node();
    tree.push_node();
    tree.set_key_context(context("T"));
    tree.pop_node();
    tree.pop_node();
    // Once every node is popped, nothing is open and the context stack is empty.
    EXPECT_EQ(tree.open_nodes(), 0u);
    EXPECT_TRUE(tree.context_stack().empty());

    // Paint order: the stacks follow the node reopened.
    tree.set_active_node(DispatchNodeId{0});
    // Each node made active here is a child of the one before, so all three stay open. Node 2 adds
    // no context, so the stack is W then E.
    tree.set_active_node(DispatchNodeId{1});
    tree.set_active_node(DispatchNodeId{2});
    EXPECT_EQ(tree.open_nodes(), 3u);
    EXPECT_EQ(tree.active_node(), DispatchNodeId{2});
    EXPECT_EQ(std::vector<KeyContext>(tree.context_stack().begin(), tree.context_stack().end()),
              (std::vector<KeyContext>{context("W"), context("E")}));
    // Node 3 is a sibling of 1. Making it active closes 2 and 1, leaving 0 and 3 open with
    // contexts W then T.
    tree.set_active_node(DispatchNodeId{3});
    EXPECT_EQ(tree.open_nodes(), 2u);
    EXPECT_EQ(std::vector<KeyContext>(tree.context_stack().begin(), tree.context_stack().end()),
              (std::vector<KeyContext>{context("W"), context("T")}));

    // Node 2's parent (1) is closed: everything is popped, then rebuilt from node 2 up.
    tree.set_active_node(DispatchNodeId{2});
    // All three nodes are open again, in the order 0, 1, 2, and node 2 is active.
    EXPECT_EQ(tree.open_nodes(), 3u);
    EXPECT_EQ(tree.active_node(), DispatchNodeId{2});
    EXPECT_EQ(std::vector<KeyContext>(tree.context_stack().begin(), tree.context_stack().end()),
              (std::vector<KeyContext>{context("W"), context("E")}));
    // Only node 0 carries a view id, so the view stack holds just entity 1.
    EXPECT_EQ(std::vector<EntityId>(tree.view_stack().begin(), tree.view_stack().end()),
              std::vector<EntityId>{entity(1)});
    // Two pops from node 2 leave node 0 active, with only its own context on the stack.
    tree.pop_node();
    tree.pop_node();
    EXPECT_EQ(tree.active_node(), DispatchNodeId{0});
    EXPECT_EQ(tree.context_stack().size(), 1u);
}

// The old tree has node 1 (view 7, context Cached, a First listener) holding nodes 2 (focus 5) and
// 3.
TEST(DispatchTree, ReuseSubtreeRebasesTheRangeAndMovesTheListeners) {
    auto listener = std::make_shared<UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>>(
        [](const Action&, DispatchPhase, Window&, App&) {});
    DispatchTree old_tree;
    old_tree.push_node();  // 0: the old root
    old_tree.push_node();  // 1: the cached view
    old_tree.set_view_id(entity(7));
    old_tree.set_key_context(context("Cached"));
    old_tree.on_action(action_type_id<First>(), listener);
    old_tree.push_node();  // 2: focusable, inside it
    old_tree.set_focus_id(focus_id(5));
    old_tree.pop_node();
    old_tree.push_node();  // 3: a sibling of 2
    old_tree.pop_node();
    old_tree.pop_node();
    old_tree.pop_node();

    DispatchTree tree;
    tree.push_node();  // 0
    tree.push_node();  // 1: something new before the view
    tree.pop_node();
    // The old nodes 1 to 3 (the half-open range [1,4)) go after the new tree's nodes 0 and 1, so
    // every index moves up by one, to [2,5). The range holds the node with focus 5, so
    // `contains_focus` is true.
    DispatchTree::ReusedSubtree reused = tree.reuse_subtree({1, 4}, old_tree, focus_id(5));
    EXPECT_EQ(reused.old_range, (std::pair<std::size_t, std::size_t>{1, 4}));
    EXPECT_EQ(reused.new_range, (std::pair<std::size_t, std::size_t>{2, 5}));
    EXPECT_TRUE(reused.contains_focus);
    // Reuse leaves the open nodes and the stacks as they were: only node 0 is open, and both
    // stacks stay empty.
    EXPECT_EQ(tree.open_nodes(), 1u);
    EXPECT_EQ(tree.active_node(), DispatchNodeId{0});
    EXPECT_TRUE(tree.context_stack().empty());
    EXPECT_TRUE(tree.view_stack().empty());

    // The reused root hangs under node 0, the node still open. The inner nodes keep their parent
    // through the shifted index, old 1 becoming new 2.
    EXPECT_EQ(tree.node(DispatchNodeId{2}).parent, DispatchNodeId{0});
    EXPECT_EQ(tree.node(DispatchNodeId{3}).parent, DispatchNodeId{2});
    EXPECT_EQ(tree.node(DispatchNodeId{4}).parent, DispatchNodeId{2});
    EXPECT_EQ(tree.view_node(entity(7)), DispatchNodeId{2});
    EXPECT_EQ(tree.focusable_node_id(focus_id(5)), DispatchNodeId{3});
    EXPECT_EQ(tree.node(DispatchNodeId{2}).context, context("Cached"));
    ASSERT_EQ(tree.node(DispatchNodeId{2}).action_listeners.size(), 1u);
    // The listener is the same shared pointer, and the old node's list is left empty, so the
    // listener is moved, not shared.
    EXPECT_EQ(tree.node(DispatchNodeId{2}).action_listeners[0].listener, listener);
    EXPECT_TRUE(old_tree.node(DispatchNodeId{1}).action_listeners.empty());
    // Node 3 has no listener of its own. First is available there through its ancestor, node 2.
    EXPECT_TRUE(tree.is_action_available(First{}, DispatchNodeId{3}));

    DispatchTree other;
    other.push_node();
    // Reuses nodes [1,4) of `tree`, but focus 6 is on none of them, so no focus is reported.
    EXPECT_FALSE(other.reuse_subtree({1, 4}, tree, focus_id(6)).contains_focus);
}

TEST(DispatchTree, FocusPathAndContainmentFollowTheNodesThatCarryFocus) {
    DispatchTree tree;
    tree.push_node();  // 0: no focus
    tree.push_node();  // 1: focus 1
    tree.set_focus_id(focus_id(1));
    tree.push_node();  // 2: no focus
    tree.push_node();  // 3: focus 3
    tree.set_focus_id(focus_id(3));
    tree.pop_node();
    tree.pop_node();
    tree.pop_node();
    tree.push_node();  // 4: focus 4, a sibling branch
    tree.set_focus_id(focus_id(4));
    tree.pop_node();
    tree.pop_node();

    // A focus path lists only nodes that carry focus, from the root down, so nodes 0 and 2 add
    // nothing. An unknown focus gives an empty path.
    EXPECT_EQ(tree.focus_path(focus_id(3)), (DispatchTree::FocusPath{focus_id(1), focus_id(3)}));
    EXPECT_EQ(tree.focus_path(focus_id(4)), DispatchTree::FocusPath{focus_id(4)});
    EXPECT_TRUE(tree.focus_path(focus_id(9)).empty());

    // The first argument is the ancestor. A focus on a sibling branch is not contained.
    EXPECT_TRUE(tree.focus_contains(focus_id(1), focus_id(3)));
    EXPECT_FALSE(tree.focus_contains(focus_id(3), focus_id(1)));
    EXPECT_FALSE(tree.focus_contains(focus_id(1), focus_id(4)));
    EXPECT_FALSE(tree.focus_contains(focus_id(1), focus_id(9)));
    // An id contains itself, even when no node in the tree carries it.
    EXPECT_TRUE(tree.focus_contains(focus_id(9), focus_id(9)));
}

TEST(DispatchTree, PathQueriesSkipANodeOutsideTheTree) {
    DispatchTree tree;
    // On an empty tree, the path to node 0 is that id alone, no action is available, and no
    // context is collected.
    EXPECT_EQ(tree.dispatch_path(DispatchNodeId{0}), DispatchTree::DispatchPath{DispatchNodeId{0}});
    EXPECT_FALSE(tree.is_action_available(First{}, DispatchNodeId{0}));
    EXPECT_TRUE(tree.bindings_for_input({}, tree.dispatch_path(DispatchNodeId{0})).context_stack.empty());

    tree.push_node();
    // The listener pointer is null, but availability is still reported, as the checks below show.
    tree.on_action(action_type_id<First>(), nullptr);
    tree.push_node();
    tree.pop_node();
    tree.pop_node();
    // Node 9 is outside the tree, so its path is just itself and no ancestors are walked.
    EXPECT_EQ(tree.dispatch_path(DispatchNodeId{9}), DispatchTree::DispatchPath{DispatchNodeId{9}});
    // Node 1 has no listener of its own, so First is found through its parent, node 0.
    EXPECT_TRUE(tree.is_action_available(First{}, DispatchNodeId{1}));
    EXPECT_FALSE(tree.is_action_available(Second{}, DispatchNodeId{1}));
    // Clearing removes the nodes and the focus lookup together.
    tree.clear();
    EXPECT_EQ(tree.len(), 0u);
    EXPECT_FALSE(tree.focusable_node_id(focus_id(1)));
}

TEST(DispatchTree, AViewIdAlreadyInnermostIsNotClaimedAgain) {
    DispatchTree tree;
    tree.push_node();
    tree.set_view_id(entity(1));
    tree.push_node();
    tree.set_view_id(entity(1));
    // Node 1 gets no view id, because entity 1 is already the innermost view. The view still maps
    // to node 0, and the stack does not grow.
    EXPECT_FALSE(tree.node(DispatchNodeId{1}).view_id);
    EXPECT_EQ(tree.view_node(entity(1)), DispatchNodeId{0});
    tree.pop_node();
    // Popping node 1 pops no view, since it claimed none.
    EXPECT_EQ(tree.view_stack().size(), 1u);
    tree.pop_node();
    EXPECT_TRUE(tree.view_stack().empty());
}

TEST(DispatchTreeDeathTest, RegisteringWithoutAnOpenNodeOrReadingPastTheNodesIsFatal) {
    DispatchTree tree;
    EXPECT_DEATH(tree.pop_node(), "no dispatch node is open");
    EXPECT_DEATH(tree.set_focus_id(focus_id(1)), "no dispatch node is open");
    // Reading node 0 of an empty tree is out of bounds, not an empty result.
    EXPECT_DEATH((void)tree.node(DispatchNodeId{0}), "dispatch node index out of bounds");
}

}  // namespace
}  // namespace lumo
