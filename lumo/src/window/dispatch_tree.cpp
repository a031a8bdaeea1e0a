/*
 * Builds one frame's tree of dispatch nodes in a flat vector indexed by DispatchNodeId, each node
 * holding an optional parent, key context, focus id, view id and listeners. While building,
 * node_stack_ holds the open nodes, and context_stack_ and view_stack_ hold the contexts and views
 * those nodes set; pop_node and set_active_node keep the three in step. reuse_subtree copies a
 * contiguous range from another tree through the same push, setter and pop calls, moving its
 * listeners out. Queries walk parent links to produce dispatch paths, focus paths and context
 * stacks, and key dispatch matches growing keystroke sequences against the keymap under a path's
 * contexts, yielding pending input or replays.
 */
#include "lumo/window/dispatch_tree.hpp"

#include <algorithm>

#include "lumo/support/fatal.hpp"

namespace lumo {
namespace {

constexpr std::string_view NO_OPEN_NODE = "no dispatch node is open";
constexpr std::string_view NODE_OUT_OF_BOUNDS = "dispatch node index out of bounds";

}  // namespace

// ---- Building ----

DispatchNodeId DispatchTree::push_node() {
    std::optional<DispatchNodeId> parent;
    if (!node_stack_.empty())
        parent = node_stack_.back();
    // The id is the vector index, so a child's index is always above its parent's, and ids stay
    // valid only until clear.
    DispatchNodeId id{nodes_.size()};
    DispatchNode& node = nodes_.emplace_back();
    node.parent = parent;
    node_stack_.push_back(id);
    return id;
}

void DispatchTree::pop_node() {
    ensure(!node_stack_.empty(), NO_OPEN_NODE);
    const DispatchNode& popped = node(node_stack_.back());
    // A context or view entry is popped only when this node set one. This matches set_key_context
    // and set_view_id, which each push one entry for the node they mark.
    if (popped.context && !context_stack_.empty())
        context_stack_.pop_back();
    if (popped.view_id && !view_stack_.empty())
        view_stack_.pop_back();
    node_stack_.pop_back();
}

DispatchNodeId DispatchTree::active_node() const {
    ensure(!node_stack_.empty(), NO_OPEN_NODE);
    return node_stack_.back();
}

DispatchNode& DispatchTree::active_node_mut() { return node_mut(active_node()); }

void DispatchTree::set_key_context(KeyContext context) {
    DispatchNode& active = active_node_mut();
    context_stack_.push_back(context);
    active.context = std::move(context);
}

void DispatchTree::set_focus_id(FocusId focus) {
    DispatchNodeId id = active_node();
    node_mut(id).focus_id = focus;
    // When several nodes claim one focus id, the map keeps the most recent.
    focusable_node_ids_[focus] = id;
}

void DispatchTree::set_view_id(EntityId view) {
    // A nested node repeating the innermost view is not marked at all, so view_node keeps naming
    // the outer node and pop_node pops no view for it.
    if (!view_stack_.empty() && view_stack_.back() == view)
        return;
    DispatchNodeId id = active_node();
    node_mut(id).view_id = view;
    view_node_ids_[view] = id;
    view_stack_.push_back(view);
}

void DispatchTree::on_key_event(KeyListener listener) {
    active_node_mut().key_listeners.push_back(std::move(listener));
}

void DispatchTree::on_modifiers_changed(ModifiersChangedListener listener) {
    active_node_mut().modifiers_changed_listeners.push_back(std::move(listener));
}

void DispatchTree::on_action(ActionTypeId action_type, ActionListener listener) {
    active_node_mut().action_listeners.push_back({action_type, std::move(listener)});
}

void DispatchTree::set_active_node(DispatchNodeId id) {
    const DispatchNode& target = node(id);
    std::optional<DispatchNodeId> parent = target.parent;
    // Close the open nodes down to the parent.
    while (!node_stack_.empty() && node_stack_.back() != parent)
        pop_node();
    // The parent is open (or both are absent): open the node on top of it.
    std::optional<DispatchNodeId> top;
    if (!node_stack_.empty())
        top = node_stack_.back();
    if (top == parent) {
        node_stack_.push_back(id);
        if (target.view_id)
            view_stack_.push_back(*target.view_id);
        if (target.context)
            context_stack_.push_back(*target.context);
        return;
    }
    // The parent was not open: the stacks become the node's path, built leaf first.
    for (std::optional<DispatchNodeId> at = id; at; at = node(*at).parent) {
        const DispatchNode& on_path = node(*at);
        if (on_path.context)
            context_stack_.push_back(*on_path.context);
        if (on_path.view_id)
            view_stack_.push_back(*on_path.view_id);
        node_stack_.push_back(*at);
    }
    std::ranges::reverse(node_stack_);
    std::ranges::reverse(context_stack_);
    std::ranges::reverse(view_stack_);
}

DispatchTree::ReusedSubtree DispatchTree::reuse_subtree(std::pair<std::size_t, std::size_t> old_range,
                                                        DispatchTree& source, std::optional<FocusId> focus) {
    ReusedSubtree reused;
    reused.old_range = old_range;
    std::size_t begin = nodes_.size();
    // The copy takes the same number of slots at the end of this tree, so old index i maps to
    // new_range.first + i - old_range.first.
    reused.new_range = {begin, begin + (old_range.second - old_range.first)};

    SmallVec<DispatchNodeId, 32> entered;  // source ids, outermost first
    for (std::size_t index = old_range.first; index < old_range.second; ++index) {
        DispatchNodeId source_id{index};
        DispatchNode& source_node = source.node_mut(source_id);
        // entered holds the open source ids. Nodes are popped until the top is this node's source
        // parent, which requires the range in push order. For a range [4, 8) where 5 and 6 are
        // children of 4 and 7 is a child of 6, reaching 6 pops 5. The first node finds entered
        // empty and attaches to whatever this tree has open.
        while (!entered.empty() && std::optional<DispatchNodeId>(entered.back()) != source_node.parent) {
            entered.pop_back();
            pop_node();
        }
        entered.push_back(source_id);
        if (focus && source_node.focus_id == focus)
            reused.contains_focus = true;
        push_node();
        // Going through the setters keeps the maps and stacks consistent, exactly as for a freshly
        // built node.
        if (source_node.context)
            set_key_context(*source_node.context);
        if (source_node.focus_id)
            set_focus_id(*source_node.focus_id);
        if (source_node.view_id)
            set_view_id(*source_node.view_id);
        DispatchNode& copy = active_node_mut();
        // The source node's listeners are left empty, so only this tree holds them afterwards.
        copy.key_listeners = std::exchange(source_node.key_listeners, {});
        copy.action_listeners = std::exchange(source_node.action_listeners, {});
        copy.modifiers_changed_listeners = std::exchange(source_node.modifiers_changed_listeners, {});
    }
    // Every node opened here is closed again, leaving node_stack_ as it was on entry.
    while (!entered.empty()) {
        entered.pop_back();
        pop_node();
    }
    return reused;
}

void DispatchTree::clear() {
    node_stack_.clear();
    context_stack_.clear();
    view_stack_.clear();
    nodes_.clear();
    focusable_node_ids_.clear();
    view_node_ids_.clear();
}

// ---- Queries ----

const DispatchNode& DispatchTree::node(DispatchNodeId id) const {
    ensure(id.index < nodes_.size(), NODE_OUT_OF_BOUNDS);
    return nodes_[id.index];
}

DispatchNode& DispatchTree::node_mut(DispatchNodeId id) {
    ensure(id.index < nodes_.size(), NODE_OUT_OF_BOUNDS);
    return nodes_[id.index];
}

std::optional<DispatchNodeId> DispatchTree::view_node(EntityId view) const {
    auto found = view_node_ids_.find(view);
    if (found == view_node_ids_.end())
        return std::nullopt;
    return found->second;
}

std::optional<DispatchNodeId> DispatchTree::focusable_node_id(FocusId focus) const {
    auto found = focusable_node_ids_.find(focus);
    if (found == focusable_node_ids_.end())
        return std::nullopt;
    return found->second;
}

DispatchTree::DispatchPath DispatchTree::dispatch_path(DispatchNodeId target) const {
    DispatchPath path;
    std::optional<DispatchNodeId> at = target;
    while (at) {
        path.push_back(*at);
        // An id beyond the node list stays in the path but ends the walk. An empty tree with
        // target {0} gives the path [0].
        at = at->index < nodes_.size() ? nodes_[at->index].parent : std::nullopt;
    }
    std::ranges::reverse(path);
    return path;
}

DispatchTree::FocusPath DispatchTree::focus_path(FocusId focus) const {
    FocusPath path;
    std::optional<DispatchNodeId> found = focusable_node_id(focus);
    // Only nodes carrying a focus id are collected, root first. An unknown focus yields an empty
    // path.
    for (std::optional<DispatchNodeId> at = found; at; at = node(*at).parent)
        if (const std::optional<FocusId>& id = node(*at).focus_id)
            path.push_back(*id);
    std::ranges::reverse(path);
    return path;
}

bool DispatchTree::focus_contains(FocusId parent, FocusId child) const {
    // Equal ids count as contained even when neither is in the tree.
    if (parent == child)
        return true;
    std::optional<DispatchNodeId> parent_node = focusable_node_id(parent);
    std::optional<DispatchNodeId> child_node = focusable_node_id(child);
    if (!parent_node || !child_node)
        return false;
    for (std::optional<DispatchNodeId> at = child_node; at; at = node(*at).parent)
        if (*at == *parent_node)
            return true;
    return false;
}

// A path may name a node outside the tree (the root of an empty tree): such ids are skipped
// rather than read past the node list.
std::vector<KeyContext> DispatchTree::context_stack_of(const DispatchPath& path) const {
    std::vector<KeyContext> contexts;
    for (DispatchNodeId id : path)
        if (id.index < nodes_.size() && nodes_[id.index].context)
            contexts.push_back(*nodes_[id.index].context);
    return contexts;
}

void DispatchTree::context_stack_of(const DispatchPath& path, std::vector<KeyContext>& out) const {
    // This version reuses out's storage, assigning an element only where it differs and then
    // truncating to the contexts found.
    std::size_t count = 0;
    for (DispatchNodeId id : path) {
        if (id.index >= nodes_.size() || !nodes_[id.index].context)
            continue;
        const KeyContext& context = *nodes_[id.index].context;
        if (count < out.size()) {
            if (out[count] != context)
                out[count] = context;
        } else {
            out.push_back(context);
        }
        ++count;
    }
    out.resize(count);
}

PathBindings DispatchTree::bindings_for_input(std::span<const Keystroke> input, const DispatchPath& path) const {
    PathBindings result;
    result.context_stack = context_stack_of(path);
    // Without a keymap the contexts are still returned, but with no bindings.
    if (!keymap_)
        return result;
    // Borrowed for the lookup only; a keymap changed meanwhile is a broken invariant.
    auto keymap = keymap_->borrow();
    BindingsForInput found = keymap->bindings_for_input(input, result.context_stack);
    result.bindings = std::move(found.bindings);
    result.pending = found.pending;
    return result;
}

KeyDispatchResult DispatchTree::dispatch_key(Keystrokes input, const Keystroke& keystroke,
                                             const DispatchPath& path) const {
    KeyDispatch dispatch;
    this->dispatch_key(std::move(input), keystroke, path, dispatch);
    KeyDispatchResult result;
    result.pending = std::move(dispatch.pending);
    result.pending_has_binding = dispatch.pending_has_binding;
    if (keymap_) {
        auto keymap = keymap_->borrow();
        // positions index into the keymap's binding list and are resolved here while the keymap is
        // borrowed.
        for (std::size_t position : dispatch.matches.positions)
            result.bindings.push_back(keymap->bindings()[position]);
    }
    result.to_replay = std::move(dispatch.to_replay);
    result.context_stack = std::move(dispatch.context_stack);
    return result;
}

void DispatchTree::dispatch_key(Keystrokes input, const Keystroke& keystroke, const DispatchPath& path,
                                KeyDispatch& out) const {
    // Each field of out is reset, since the struct is reused from call to call.
    out.pending.clear();
    out.pending_has_binding = false;
    out.to_replay.clear();
    context_stack_of(path, out.context_stack);
    BindingMatches& found = out.matches;
    for (;;) {
        input.push_back(keystroke);
        if (keymap_) {
            // Borrowed for the lookup only; a keymap changed meanwhile is a broken invariant.
            auto keymap = keymap_->borrow();
            keymap->bindings_for_input({input.data(), input.size()}, out.context_stack, found);
        } else {
            found.positions.clear();
            found.pending = false;
        }
        // The sequence may continue: wait.
        if (found.pending) {
            out.pending = std::move(input);
            // This is true when the sequence so far also matched a binding of its own while a
            // longer one may still follow.
            out.pending_has_binding = !found.positions.empty();
            found.positions.clear();
            return;
        }
        // 3, 4.
        if (!found.positions.empty() || input.size() == 1)
            return;
        // The new keystroke cannot continue the old ones: replay what they select, then try
        // the new keystroke after what remains.
        input.pop_back();
        // For pending [a] with keystroke b, where [a, b] matches nothing, a is replayed with its
        // bindings (or with none), leaving []. The next pass tries [b] alone, which returns
        // because its size is 1.
        auto [remaining, replay] = replay_prefix(std::move(input), path);
        out.to_replay.push_back(std::move(replay));
        input = std::move(remaining);
    }
}

std::pair<DispatchTree::Keystrokes, Replay> DispatchTree::replay_prefix(Keystrokes input,
                                                                        const DispatchPath& path) const {
    // The longest prefix with bindings wins. For [a, b, c] where [a, b] binds, this gives
    // Replay{b, those bindings} and leaves [c].
    for (std::size_t length = input.size(); length > 0; --length) {
        PathBindings found = bindings_for_input({input.data(), length}, path);
        if (found.bindings.empty())
            continue;
        Replay replay{input[length - 1], std::move(found.bindings)};
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        return {std::move(input), std::move(replay)};
    }
    // When no prefix binds, the first keystroke is replayed without bindings, so each call removes
    // at least one keystroke.
    Replay replay{input.front(), {}};
    input.erase(input.begin());
    return {std::move(input), std::move(replay)};
}

SmallVec<Replay, 1> DispatchTree::flush_dispatch(Keystrokes input, const DispatchPath& path) const {
    ensure(!input.empty(), "flush_dispatch of empty pending input");
    SmallVec<Replay, 1> replays;
    // Each replay_prefix call removes one or more keystrokes, so the loop ends with one replay per
    // consumed prefix.
    while (!input.empty()) {
        auto [remaining, replay] = replay_prefix(std::move(input), path);
        replays.push_back(std::move(replay));
        input = std::move(remaining);
    }
    return replays;
}

bool DispatchTree::is_action_available(const Action& action, DispatchNodeId target) const {
    ActionTypeId type = action.type_id();
    // The result is true as soon as any node on the path, from root to target, has a listener for
    // this action type.
    for (DispatchNodeId id : dispatch_path(target)) {
        if (id.index >= nodes_.size())
            continue;
        for (const DispatchActionListener& listener : nodes_[id.index].action_listeners)
            if (listener.action_type == type)
                return true;
    }
    return false;
}

}  // namespace lumo
