#pragma once
// The window's accessibility state. While an assistive technology listens (the adapter's
// active flag), every draw rebuilds the whole tree: elements with a role push their node when
// their prepaint starts and pop it when their children are done, so nodes nest as elements do,
// under the root node 0 that stands for the window. Focus, active descendant, the bounds and
// the action listeners of the frame are recorded beside the tree, so that requests from the
// assistive technology are served against the last drawn frame.
//
// An inconsistent tree is logged and repaired; a pop without its push (or a push outside a frame) stops.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/accessibility.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class App;
class Window;

// Log target of the tree's records.
inline constexpr std::string_view A11Y_LOG_TARGET = "lumo::window::a11y";

using A11yActionListener = UniqueFunction<void(const std::optional<A11yActionData>&, Window&, App&)>;

// The nodes of one frame as they are pushed and popped. A node is finished (appended to the
// list) when it is popped, so after all of its descendants; the root is finished last.
class A11yNodeBuilder {
public:
    using Entry = std::pair<A11yNodeId, A11yNode>;

    // Opens a node under the node now open. False, and the node is dropped, when the id was
    // pushed already this frame or is the root's (logged); the caller then must not pop.
    bool push(A11yNodeId id, A11yNode node);
    void pop();  // fatal when only the root is open: it would be taken away

    // Empties everything and opens the root, which never enters the pushed-id set.
    void begin(A11yNode root);
    bool was_pushed(A11yNodeId id) const { return pushed_.contains(id); }
    std::size_t open_count() const noexcept { return open_ids_.size(); }
    // Whether the id is open below the top of the stack: an ancestor of the node now open.
    bool is_open_ancestor(A11yNodeId id) const;
    // Pops every still open node.
    void close_all();
    std::vector<Entry> take_finished() { return std::exchange(finished_, {}); }
    const std::vector<Entry>& finished() const noexcept { return finished_; }

    // Keeps in every child list only the children that are in `present`, logging each node
    // that named missing ones.
    static void repair_tree_update(std::vector<Entry>& nodes, const std::unordered_set<A11yNodeId>& present);

private:
    std::vector<Entry> finished_;
    std::unordered_set<A11yNodeId> pushed_;
    SmallVec<A11yNodeId, 16> open_ids_;
    SmallVec<A11yNode, 16> open_nodes_;
};

// The state of the last finished tree, kept for inspection in a debugger.
struct A11yDebug {
    A11yTreeUpdate update;
    std::optional<A11yNodeId> focus_node;
    std::optional<A11yNodeId> active_descendant;
    std::optional<std::string> title;
    std::uint64_t snapshot_count = 0;  // this one included
    std::string captured_at;           // local time, RFC 3339 with milliseconds
    std::size_t node_count = 0;
    Size<Pixels> viewport_size;
    float scale_factor = 1.0f;
    std::size_t tab_stop_count = 0;
};

class A11y {
public:
    A11y() = default;
    // Turned off (`off`), the window never installs an adapter and never builds a tree.
    A11y(std::optional<SharedText> title, bool off);

    bool is_off() const noexcept { return off_; }
    // Shared with the adapter's callbacks, which may run on any thread.
    const std::shared_ptr<std::atomic<bool>>& active_flag() const noexcept { return active_; }
    // The adapter's flag now (false when turned off).
    bool adapter_active() const noexcept { return !off_ && active_->load(std::memory_order_acquire); }
    // Whether the draw in progress (or the last one) builds a tree.
    bool is_active_this_frame() const noexcept { return active_this_frame_; }
    void set_active_this_frame(bool active) noexcept { active_this_frame_ = active; }
    // The tree handed to the adapter when it activates: the root alone, focused.
    A11yTreeUpdate initial_tree_update() const;

    // ---- The frame ----
    void begin_frame();
    A11yNodeBuilder& builder() noexcept { return builder_; }
    void set_focusable(A11yNodeId id, FocusId focus);
    void set_focus(A11yNodeId id);
    void set_active_descendant(A11yNodeId id);
    void set_bounds(A11yNodeId id, const Bounds<Pixels>& bounds) { bounds_[id] = bounds; }
    void on_action(A11yNodeId id, A11yAction action, A11yActionListener listener);
    // Closes the tree, repairs it and returns the whole update.
    A11yTreeUpdate end_frame(Size<Pixels> viewport_size, float scale_factor, std::size_t tab_stop_count);
    // Logs, once per focus id, that the focused element has no node (and why); focus on a node
    // in between makes it log again.
    void report_focus_without_node(FocusId focus, std::string_view reason);

    // ---- The last drawn frame, for action requests ----
    std::optional<FocusId> focusable(A11yNodeId id) const;
    std::optional<Bounds<Pixels>> bounds(A11yNodeId id) const;
    // The listeners of a node, taken out while they run; `give_back_listeners` puts them back
    // unless a frame began meanwhile (its listeners are the new ones).
    using ActionListeners = std::vector<std::pair<A11yAction, A11yActionListener>>;
    ActionListeners take_listeners(A11yNodeId id);
    void give_back_listeners(A11yNodeId id, ActionListeners listeners, std::uint64_t frame);
    std::uint64_t frame_count() const noexcept { return frames_; }

    const std::optional<A11yNodeId>& focus_node() const noexcept { return focus_node_; }
    const std::optional<A11yNodeId>& active_descendant() const noexcept { return active_descendant_; }
    const std::optional<FocusId>& last_reported_focus() const noexcept { return last_reported_focus_; }
    const A11yDebug& debug() const noexcept { return debug_; }

private:
    A11yNode root_node() const;

    std::optional<A11yNodeId> focus_node_;
    std::optional<A11yNodeId> active_descendant_;
    A11yNodeBuilder builder_;
    std::optional<SharedText> title_;
    std::unordered_map<A11yNodeId, FocusId> focusable_;
    std::unordered_map<A11yNodeId, Bounds<Pixels>> bounds_;
    std::unordered_map<A11yNodeId, ActionListeners> listeners_;
    std::optional<FocusId> last_reported_focus_;
    bool off_ = false;
    bool active_this_frame_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t snapshots_ = 0;
    A11yDebug debug_;
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace lumo
