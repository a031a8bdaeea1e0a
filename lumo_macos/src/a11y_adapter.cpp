/*
 * Keeps a window's copy of the framework's accessibility tree (root, nodes by id, focus) behind
 * one mutex and reports which notifications each change calls for. The adapter stays inactive
 * until request_initial_tree gets a first tree from the activation handler, and until then every
 * update is dropped. Calls that change state return notifications rather than posting them, so the
 * caller posts them through post_a11y_notifications after the lock is released.
 */
#include "lumo_macos/a11y_adapter.hpp"

#include <AppKit/AppKit.h>

#include "lumo/support/fatal.hpp"
#include "lumo_macos/objc_classes.hpp"

namespace lumo_macos {

MacA11yAdapter::MacA11yAdapter(id native_window, A11yActivationHandler activation, A11yActionHandler action)
    : native_window_(native_window), activation_(std::move(activation)), action_(std::move(action)) {}

// Runs with the mutex held. The root changes only when the update carries a tree. The node map is
// rebuilt from the update alone, so any node it leaves out is gone. The first apply always reports
// a layout change unless the tree has no nodes.
std::vector<A11yNotification> MacA11yAdapter::apply(lumo::A11yTreeUpdate&& update) {
    std::vector<A11yNotification> notifications;
    // Each update is the whole tree of a frame.
    if (update.tree)
        root_ = update.tree->root;
    std::map<lumo::A11yNodeId, lumo::A11yNode> nodes;
    for (auto& [node_id, node] : update.nodes)
        nodes.insert_or_assign(node_id, std::move(node));
    if (nodes != nodes_)
        notifications.push_back(A11Y_LAYOUT_CHANGED);
    nodes_ = std::move(nodes);
    if (update.focus != focus_) {
        focus_ = update.focus;
        // The new focus is stored even while the view is unfocused, but it is only announced while
        // the view is focused.
        if (view_focused_)
            notifications.push_back(A11Y_FOCUS_CHANGED);
    }
    return notifications;
}

std::vector<A11yNotification> MacA11yAdapter::update_if_active(lumo::A11yTreeUpdate&& update) {
    std::lock_guard lock(mutex_);
    // The flag is set only while apply runs, so finding it set means an update started inside
    // another one.
    if (updating_)
        lumo::fatal("accessibility tree update re-entered");
    updating_ = true;
    std::vector<A11yNotification> notifications;
    if (active_)
        notifications = apply(std::move(update));
    updating_ = false;
    return notifications;
}

std::vector<A11yNotification> MacA11yAdapter::update_view_focus_state(bool focused) {
    std::lock_guard lock(mutex_);
    if (focused == view_focused_)
        return {};
    // The flag is recorded even while inactive, so focus() is right once activation happens,
    // though no notification is owed for it.
    view_focused_ = focused;
    if (!active_)
        return {};
    return {A11Y_FOCUS_CHANGED};
}

bool MacA11yAdapter::request_initial_tree() {
    {
        std::lock_guard lock(mutex_);
        if (active_)
            return true;
    }
    // The handler runs unlocked: the framework answers from its own state.
    std::optional<lumo::A11yTreeUpdate> initial = activation_ ? activation_() : std::nullopt;
    std::lock_guard lock(mutex_);
    // Another call may have activated the adapter while the handler ran; its tree wins and this
    // one is discarded.
    if (active_)
        return true;
    if (!initial)
        return false;
    active_ = true;
    // The notifications from this first tree are discarded.
    apply(std::move(*initial));
    return true;
}

bool MacA11yAdapter::is_active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::optional<lumo::A11yNode> MacA11yAdapter::node(lumo::A11yNodeId node_id) const {
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(node_id);
    return found == nodes_.end() ? std::nullopt : std::optional(found->second);
}

lumo::A11yNodeId MacA11yAdapter::root() const {
    std::lock_guard lock(mutex_);
    return root_;
}

std::optional<lumo::A11yNodeId> MacA11yAdapter::focus() const {
    std::lock_guard lock(mutex_);
    return view_focused_ ? std::optional(focus_) : std::nullopt;
}

void MacA11yAdapter::perform_action(lumo::A11yActionRequest request) {
    if (action_)
        action_(std::move(request));
}

void post_a11y_notifications(id view, const std::vector<A11yNotification>& notifications) {
    for (A11yNotification name : notifications)
        NSAccessibilityPostNotification(view, class_send<id>(require_class("NSString"), "stringWithUTF8String:", name));
}

}  // namespace lumo_macos
