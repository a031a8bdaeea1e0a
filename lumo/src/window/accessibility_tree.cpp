// The accessibility tree of one frame: the node builder, focus and active descendant, and the
// end of the frame that closes, checks and repairs the tree. Sections: the builder; A11y.

#include "lumo/window/accessibility_tree.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"

namespace lumo {

// ---- The builder ----

bool A11yNodeBuilder::push(A11yNodeId id, A11yNode node) {
    // begin must have run first. open_ids_ and open_nodes_ are parallel stacks whose bottom entry
    // is the root, so back() is the innermost open node.
    ensure(!open_ids_.empty(), "a11y: node pushed outside a frame");
    // Id 0 is the root's: a node under it would list itself as its own child.
    if (id == A11Y_ROOT_NODE) {
        log::error(A11Y_LOG_TARGET, "a11y: an element's node id is 0, the root's; it gets no node");
        return false;
    }
    // pushed_ holds every id pushed since begin. A repeated id returns false without touching the
    // open stacks or any parent's child list.
    if (!pushed_.insert(id).second)
        return false;
    // The child is listed on its parent now, in push order, but the node itself reaches finished_
    // only when popped, so every child lands before its parent.
    open_nodes_.back().children.push_back(id);
    open_ids_.push_back(id);
    open_nodes_.push_back(std::move(node));
    return true;
}

void A11yNodeBuilder::pop() {
    // A size above 1 keeps the root open; only close_all removes it, and it does so last.
    ensure(open_ids_.size() > 1, "a11y: pop without a matching push");
    finished_.emplace_back(open_ids_.back(), std::move(open_nodes_.back()));
    open_ids_.pop_back();
    open_nodes_.pop_back();
}

void A11yNodeBuilder::begin(A11yNode root) {
    // All four containers are reset, so nodes still open or finished from the last frame are
    // dropped rather than carried over.
    finished_.clear();
    pushed_.clear();
    open_ids_.clear();
    open_nodes_.clear();
    open_ids_.push_back(A11Y_ROOT_NODE);
    open_nodes_.push_back(std::move(root));
}

bool A11yNodeBuilder::is_open_ancestor(A11yNodeId id) const {
    if (open_ids_.empty())
        return false;
    // The search runs over every open id except the top one, so the innermost node counts as no
    // ancestor of itself. With the stack [0, 5, 9], ids 0 and 5 give true and 9 gives false.
    return std::find(open_ids_.begin(), open_ids_.end() - 1, id) != open_ids_.end() - 1;
}

void A11yNodeBuilder::close_all() {
    // The root too, which pop keeps.
    while (!open_ids_.empty()) {
        // finished_ gets entries innermost first, so after this the root is the last entry.
        finished_.emplace_back(open_ids_.back(), std::move(open_nodes_.back()));
        open_ids_.pop_back();
        open_nodes_.pop_back();
    }
}

void A11yNodeBuilder::repair_tree_update(std::vector<Entry>& nodes, const std::unordered_set<A11yNodeId>& present) {
    for (auto& [id, node] : nodes) {
        // present is the set of ids that have an entry. A node whose children are [3, 7, 8] with 7
        // absent gives missing 1 and keeps [3, 8].
        auto missing = std::ranges::count_if(node.children, [&](A11yNodeId child) { return !present.contains(child); });
        if (missing == 0)
            continue;
        log::error(A11Y_LOG_TARGET,
                   "a11y: Node {} references {} children not present in the tree. Stripping invalid child "
                   "references.",
                   id, missing);
        std::erase_if(node.children, [&](A11yNodeId child) { return !present.contains(child); });
    }
}

// ---- A11y ----

namespace {

// Local time as "2026-12-12T20:01:02.345+01:00".
std::string local_rfc3339_now() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // This is the sub-second part of the epoch count. For a time before the epoch the remainder is
    // negative, which is why the format below adds 1000 back.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r is the POSIX reentrant form. It fills local with the calendar fields and,
    // through tm_gmtoff, the zone's offset in seconds east of UTC.
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The sign is split off and the magnitude kept, so an offset of -16200 s gives 270 minutes,
    // which prints as "-04:30", and 3600 s prints as "+01:00".
    long offset_minutes = local.tm_gmtoff / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    offset_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return fmt::format("{}.{:03}{}{:02}:{:02}", date, millis < 0 ? millis + 1000 : millis, sign, offset_minutes / 60,
                       offset_minutes % 60);
}

}  // namespace

A11y::A11y(std::optional<SharedText> title, bool off) : title_(std::move(title)), off_(off) {}

A11yNode A11y::root_node() const {
    A11yNode root;
    // The root is always a Window-role node, labelled with the title when one was given.
    root.role = A11yRole::Window;
    if (title_)
        root.label = std::string(title_->view());
    return root;
}

A11yTreeUpdate A11y::initial_tree_update() const {
    A11yTreeUpdate update;
    // Before any frame the tree holds only the root, and the root is focused.
    update.nodes.emplace_back(A11Y_ROOT_NODE, root_node());
    update.tree = A11yTree{};
    update.focus = A11Y_ROOT_NODE;
    return update;
}

void A11y::begin_frame() {
    // frames_ stamps each frame; give_back_listeners compares against it to drop listeners from an
    // older frame.
    ++frames_;
    focusable_.clear();
    bounds_.clear();
    listeners_.clear();
    // 2, 3.
    builder_.begin(root_node());
    focus_node_.reset();
    active_descendant_.reset();
}

void A11y::set_focusable(A11yNodeId id, FocusId focus) { focusable_[id] = focus; }

void A11y::report_focus_without_node(FocusId focus, std::string_view reason) {
    // The log fires once per focus id. A later set_focus that succeeds resets
    // last_reported_focus_, so the same element may be reported again afterwards.
    if (last_reported_focus_ == focus)
        return;
    last_reported_focus_ = focus;
    log::info(A11Y_LOG_TARGET,
              "a11y: focused element ({}) has no accessibility node ({}); assistive technology will announce the "
              "whole window instead. Give it both an `.id(...)` and a `.role(...)` to expose it.",
              focus.debug_string(), reason);
}

void A11y::set_focus(A11yNodeId id) {
    auto focusable = focusable_.find(id);
    if (focusable == focusable_.end())
        log::warn(A11Y_LOG_TARGET, "a11y: set_focus called for a node that was not registered with set_focusable ({})",
                  id);
    // A node that was not pushed is not in the tree: the window is announced instead.
    if (id != A11Y_ROOT_NODE && !builder_.was_pushed(id)) {
        if (focusable != focusable_.end())
            report_focus_without_node(focusable->second, "it has an id but no role");
        return;
    }
    last_reported_focus_.reset();
    if (focus_node_)
        log::warn(A11Y_LOG_TARGET, "a11y: set_focus called more than once in a single frame; using last-wins ({})", id);
    // Last call wins. It is cleared in begin_frame, so focus must be set again every frame.
    focus_node_ = id;
}

void A11y::set_active_descendant(A11yNodeId id) {
    if (focus_node_ && *focus_node_ == id) {
        log::warn(A11Y_LOG_TARGET, "a11y: set_active_descendant called on the focused node ({})", id);
        return;
    }
    // The root id is accepted here, as in set_focus, since it is never pushed.
    if (id != A11Y_ROOT_NODE && !builder_.was_pushed(id))
        return;
    // Only a node inside the focused node's subtree.
    if (!focus_node_ || !builder_.is_open_ancestor(*focus_node_))
        return;
    // Claiming the same id twice is quiet; only a different id logs before replacing it.
    if (active_descendant_ && *active_descendant_ != id)
        log::warn(A11Y_LOG_TARGET,
                  "a11y: multiple nodes claimed the active descendant this frame; using last-wins ({})", id);
    active_descendant_ = id;
}

void A11y::on_action(A11yNodeId id, A11yAction action, A11yActionListener listener) {
    // Listeners are appended per id in registration order and cleared at the next begin_frame.
    listeners_[id].emplace_back(action, std::move(listener));
}

A11yTreeUpdate A11y::end_frame(Size<Pixels> viewport_size, float scale_factor, std::size_t tab_stop_count) {
    // 1, 2.
    if (builder_.open_count() != 1)
        log::error(A11Y_LOG_TARGET,
                   "a11y: Stack imbalance at end of frame: expected 1 (root), got {}. Some elements may have pushed "
                   "without popping.",
                   builder_.open_count());
    // After this, every pushed node, including ones left unpopped, is in the finished list, with
    // the root last.
    builder_.close_all();
    A11yNodeId fallback = focus_node_.value_or(A11Y_ROOT_NODE);
    A11yNodeId focus = fallback;
    // Focus goes to the active descendant when it is in the tree, otherwise to the focused node,
    // otherwise to the root.
    if (active_descendant_) {
        if (*active_descendant_ == A11Y_ROOT_NODE || builder_.was_pushed(*active_descendant_)) {
            focus = *active_descendant_;
        } else {
            log::warn(A11Y_LOG_TARGET, "active_descendant set to {}, which is not in the tree", *active_descendant_);
        }
    }
    std::vector<A11yNodeBuilder::Entry> nodes = builder_.take_finished();
    std::unordered_set<A11yNodeId> present;
    present.reserve(nodes.size());
    for (const auto& entry : nodes)
        present.insert(entry.first);
    if (!present.contains(focus)) {
        log::error(A11Y_LOG_TARGET,
                   "a11y: Focused node {} is not in the tree ({} nodes). Falling back to root. This is a bug in the "
                   "a11y tree builder.",
                   focus, nodes.size());
        focus = A11Y_ROOT_NODE;
    }
    // Child ids with no entry among the nodes are stripped, so the update names no node it does
    // not carry.
    A11yNodeBuilder::repair_tree_update(nodes, present);
    A11yTreeUpdate update;
    update.nodes = std::move(nodes);
    update.tree = A11yTree{};
    update.focus = focus;
    // snapshots_ is pre-incremented, so the first snapshot is numbered 1.
    debug_ = A11yDebug{update,
                       focus_node_,
                       active_descendant_,
                       title_ ? std::optional<std::string>(std::string(title_->view())) : std::nullopt,
                       ++snapshots_,
                       local_rfc3339_now(),
                       update.nodes.size(),
                       viewport_size,
                       scale_factor,
                       tab_stop_count};
    return update;
}

std::optional<FocusId> A11y::focusable(A11yNodeId id) const {
    auto found = focusable_.find(id);
    return found == focusable_.end() ? std::nullopt : std::optional<FocusId>(found->second);
}

std::optional<Bounds<Pixels>> A11y::bounds(A11yNodeId id) const {
    auto found = bounds_.find(id);
    return found == bounds_.end() ? std::nullopt : std::optional<Bounds<Pixels>>(found->second);
}

A11y::ActionListeners A11y::take_listeners(A11yNodeId id) {
    auto found = listeners_.find(id);
    if (found == listeners_.end())
        return {};
    // The entry is removed, so listeners run outside the map and may register new ones meanwhile;
    // give_back_listeners puts them back.
    ActionListeners taken = std::move(found->second);
    listeners_.erase(found);
    return taken;
}

void A11y::give_back_listeners(A11yNodeId id, ActionListeners listeners, std::uint64_t frame) {
    // If begin_frame has run since they were taken, frames_ no longer matches, and the old
    // listeners are dropped in favour of the new frame's.
    if (frame != frames_ || listeners.empty())
        return;
    // Registered while they ran: after them.
    ActionListeners& slot = listeners_[id];
    // If [a, b] were taken and c was registered while they ran, the slot ends as [a, b, c].
    for (auto& added : slot)
        listeners.push_back(std::move(added));
    slot = std::move(listeners);
}

}  // namespace lumo
