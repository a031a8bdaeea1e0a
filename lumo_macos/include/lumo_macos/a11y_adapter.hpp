#pragma once
// The accessibility adapter of one native window: it keeps the tree the framework publishes and
// the view's focus state for the assistive clients, and hands their action requests back to the
// framework. It stays inactive, dropping updates, until a client first asks for the tree; the
// activation handler gives the initial one then.
//
// The window's side runs on the main thread with the window's state locked and answers with the
// notifications to post once the lock is released; the client's side may run on any thread.

#include <objc/runtime.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/accessibility.hpp"

namespace lumo_macos {

using A11yActivationHandler = std::function<std::optional<lumo::A11yTreeUpdate>()>;
using A11yActionHandler = std::function<void(lumo::A11yActionRequest)>;

// A notification for the window's view, posted by `post_a11y_notifications` with no lock held.
using A11yNotification = const char*;
inline constexpr A11yNotification A11Y_LAYOUT_CHANGED = "AXLayoutChanged";
inline constexpr A11yNotification A11Y_FOCUS_CHANGED = "AXFocusedUIElementChanged";

class MacA11yAdapter {
public:
    MacA11yAdapter(id native_window, A11yActivationHandler activation, A11yActionHandler action);
    MacA11yAdapter(const MacA11yAdapter&) = delete;
    MacA11yAdapter& operator=(const MacA11yAdapter&) = delete;

    // ---- The window's side ----
    // Takes the update when a client is active, else drops it. An update arriving while one is
    // being taken is a fatal stop.
    std::vector<A11yNotification> update_if_active(lumo::A11yTreeUpdate&& update);
    // The view's focus state is the window's key state.
    std::vector<A11yNotification> update_view_focus_state(bool focused);

    // ---- The client's side ----
    // A client asks for the tree; the first ask activates the adapter through the activation
    // handler. Whether a tree is there to read.
    bool request_initial_tree();
    bool is_active() const;
    id native_window() const { return native_window_; }
    std::optional<lumo::A11yNode> node(lumo::A11yNodeId id) const;
    lumo::A11yNodeId root() const;
    // The focused node, none while the view is not focused.
    std::optional<lumo::A11yNodeId> focus() const;
    void perform_action(lumo::A11yActionRequest request);

private:
    std::vector<A11yNotification> apply(lumo::A11yTreeUpdate&& update);  // locked

    id native_window_;
    A11yActivationHandler activation_;
    A11yActionHandler action_;
    mutable std::mutex mutex_;
    bool active_ = false;
    bool updating_ = false;
    bool view_focused_ = false;
    lumo::A11yNodeId root_ = lumo::A11Y_ROOT_NODE;
    lumo::A11yNodeId focus_ = lumo::A11Y_ROOT_NODE;
    std::map<lumo::A11yNodeId, lumo::A11yNode> nodes_;
};

// Posts each notification for the view (NSAccessibilityPostNotification).
void post_a11y_notifications(id view, const std::vector<A11yNotification>& notifications);

}  // namespace lumo_macos
