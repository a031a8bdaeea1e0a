#pragma once
// The dispatch tree of a frame: one node per prepainted element, in prepaint order, each with
// its parent, the key, modifier and action listeners the element registered, its key context,
// and the focus and view it stands for. Keyboard and action dispatch walk it from a node to
// the root and match typed keystrokes against the keymap along that path; the draw finds the
// ancestors of notified views in it, and a cached view carries its part into the next frame.
//
// Sections: listener types; DispatchNode; results of key matching; DispatchTree.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "lumo/platform/action.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/keymap.hpp"
#include "lumo/support/block_pool.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class App;
class Window;
// Defined with the window (Bubble 0, Capture 1).
enum class DispatchPhase : std::uint8_t;

struct DispatchNodeId {
    std::size_t index = 0;
    friend constexpr bool operator==(const DispatchNodeId&, const DispatchNodeId&) noexcept = default;
};

// ---- Listener types ----

// A key event of any record type, borrowed for one listener call.
class AnyKeyEvent {
public:
    template <class E>
    explicit AnyKeyEvent(const E& event) noexcept : type_(TypeId::of<E>()), event_(&event) {}

    TypeId type() const noexcept { return type_; }
    // The event when it is an E, else null.
    template <class E>
    const E* downcast() const noexcept {
        return type_ == TypeId::of<E>() ? static_cast<const E*>(event_) : nullptr;
    }

private:
    TypeId type_;
    const void* event_;
};

// Shared, so that dispatch copies a node's list by raising counts before calling into it.
using KeyListener = std::shared_ptr<UniqueFunction<void(const AnyKeyEvent&, DispatchPhase, Window&, App&)>>;
using ModifiersChangedListener = std::shared_ptr<UniqueFunction<void(const ModifiersChangedEvent&, Window&, App&)>>;
using ActionListener = std::shared_ptr<UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>>;

struct DispatchActionListener {
    ActionTypeId action_type;
    ActionListener listener;
};

// ---- DispatchNode ----

// The nodes are made again every frame: their lists' storage comes from the block pool.
template <class T>
using DispatchNodeList = std::vector<T, block_pool::Allocator<T>>;

struct DispatchNode {
    std::optional<DispatchNodeId> parent;
    DispatchNodeList<KeyListener> key_listeners;
    DispatchNodeList<DispatchActionListener> action_listeners;
    DispatchNodeList<ModifiersChangedListener> modifiers_changed_listeners;
    std::optional<KeyContext> context;
    std::optional<FocusId> focus_id;
    std::optional<EntityId> view_id;
};

// ---- Results of key matching ----

// A keystroke of an abandoned multi-keystroke prefix, to be dispatched again with the bindings
// it selects on its own (possibly none).
struct Replay {
    Keystroke keystroke;
    SmallVec<KeyBinding, 1> bindings;
};

struct KeyDispatchResult {
    // The keystrokes typed so far when they begin a longer binding; empty otherwise.
    SmallVec<Keystroke, 1> pending;
    // The pending keystrokes also select bindings of their own (which are not returned).
    bool pending_has_binding = false;
    // Best first.
    SmallVec<KeyBinding, 1> bindings;
    // In dispatch order.
    SmallVec<Replay, 1> to_replay;
    // Along the dispatch path, outermost first.
    std::vector<KeyContext> context_stack;
};

// A key's dispatch in storage the caller keeps and reuses, so that a warm key allocates
// nothing: the selected bindings are positions in the keymap (whose bindings are only ever
// appended, so a position keeps naming its binding).
struct KeyDispatch {
    // As in KeyDispatchResult.
    SmallVec<Keystroke, 1> pending;
    bool pending_has_binding = false;
    SmallVec<Replay, 1> to_replay;
    std::vector<KeyContext> context_stack;
    // `positions`, best first, are the selected bindings.
    BindingMatches matches;
};

// What the keystrokes typed so far select on a path.
struct PathBindings {
    SmallVec<KeyBinding, 1> bindings;
    bool pending = false;
    std::vector<KeyContext> context_stack;
};

// ---- DispatchTree ----

class DispatchTree {
public:
    using Node = DispatchNode;
    using DispatchPath = SmallVec<DispatchNodeId, 32>;
    using FocusPath = SmallVec<FocusId, 8>;
    using Keystrokes = SmallVec<Keystroke, 1>;
    using KeymapCell = std::shared_ptr<BorrowCell<Keymap>>;

    // A tree without a keymap matches no binding (for frames that only need the structure).
    DispatchTree() = default;
    DispatchTree(KeymapCell keymap, std::shared_ptr<const ActionRegistry> action_registry)
        : keymap_(std::move(keymap)), action_registry_(std::move(action_registry)) {}

    // ---- Building: everything below acts on the active node; none open is fatal. ----

    // A child of the active node (a root when none is open), made the active node.
    DispatchNodeId push_node();
    void pop_node();
    // Replaces the active node's context and pushes a copy on the context stack.
    void set_key_context(KeyContext context);
    void set_focus_id(FocusId focus);
    // Nothing when the innermost open view is this one already.
    void set_view_id(EntityId view);
    void on_key_event(KeyListener listener);
    void on_modifiers_changed(ModifiersChangedListener listener);
    void on_action(ActionTypeId action_type, ActionListener listener);
    // Reopens a node that prepaint created, so paint registers under it: closes the open nodes
    // that are not its parent, then opens it (the stacks are rebuilt from the node up when its
    // parent is not open).
    void set_active_node(DispatchNodeId node);
    DispatchNodeId active_node() const;

    struct ReusedSubtree {
        std::pair<std::size_t, std::size_t> old_range;  // [begin, end) in the source
        std::pair<std::size_t, std::size_t> new_range;  // [begin, end) here
        bool contains_focus = false;
    };
    // Copies the source's nodes [begin, end) under the active node, moving their listeners.
    ReusedSubtree reuse_subtree(std::pair<std::size_t, std::size_t> old_range, DispatchTree& source,
                                std::optional<FocusId> focus);

    // Empties the stacks, the nodes and the maps, keeping their storage.
    void clear();

    // ---- Queries ----

    // Fatal outside the node list.
    const DispatchNode& node(DispatchNodeId id) const;
    DispatchNode& node_mut(DispatchNodeId id);
    std::span<const DispatchNode> nodes() const noexcept { return nodes_; }
    std::size_t len() const noexcept { return nodes_.size(); }
    std::size_t open_nodes() const noexcept { return node_stack_.size(); }
    std::span<const KeyContext> context_stack() const noexcept { return context_stack_; }
    std::span<const EntityId> view_stack() const noexcept { return view_stack_; }
    std::optional<DispatchNodeId> view_node(EntityId view) const;
    std::optional<DispatchNodeId> focusable_node_id(FocusId focus) const;
    const KeymapCell& keymap() const noexcept { return keymap_; }
    const std::shared_ptr<const ActionRegistry>& action_registry() const noexcept { return action_registry_; }

    // From the root down to the target; an id outside the tree is a path of itself alone.
    DispatchPath dispatch_path(DispatchNodeId target) const;
    // The focus ids on the path from the root to the focus's node; empty when it has none.
    FocusPath focus_path(FocusId focus) const;
    // Whether the child is the parent or lies below the parent's node.
    bool focus_contains(FocusId parent, FocusId child) const;
    // The contexts of the path's nodes that have one, root first.
    std::vector<KeyContext> context_stack_of(const DispatchPath& path) const;
    // The same, copied over `out`'s elements so that their storage is reused.
    void context_stack_of(const DispatchPath& path, std::vector<KeyContext>& out) const;

    PathBindings bindings_for_input(std::span<const Keystroke> input, const DispatchPath& path) const;
    KeyDispatchResult dispatch_key(Keystrokes pending, const Keystroke& keystroke, const DispatchPath& path) const;
    // The same into storage the caller keeps.
    void dispatch_key(Keystrokes pending, const Keystroke& keystroke, const DispatchPath& path, KeyDispatch& out) const;
    // Every pending keystroke as abandoned, in order. An empty input is fatal.
    SmallVec<Replay, 1> flush_dispatch(Keystrokes input, const DispatchPath& path) const;
    bool is_action_available(const Action& action, DispatchNodeId target) const;

private:
    // The remaining keystrokes, and the replay of the longest prefix that selects bindings
    // (else of the first keystroke alone).
    std::pair<Keystrokes, Replay> replay_prefix(Keystrokes input, const DispatchPath& path) const;
    DispatchNode& active_node_mut();

    std::vector<DispatchNodeId> node_stack_;
    std::vector<KeyContext> context_stack_;
    std::vector<EntityId> view_stack_;
    std::vector<DispatchNode> nodes_;
    // Emptied at every frame: their entries come back from the block pool.
    template <class K>
    using NodeIds = std::unordered_map<K, DispatchNodeId, std::hash<K>, std::equal_to<K>,
                                       block_pool::Allocator<std::pair<const K, DispatchNodeId>>>;
    NodeIds<FocusId> focusable_node_ids_;
    NodeIds<EntityId> view_node_ids_;
    KeymapCell keymap_;
    std::shared_ptr<const ActionRegistry> action_registry_;
};

}  // namespace lumo
