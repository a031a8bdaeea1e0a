// The window's side of focus: focusing, finding the focused node of the rendered frame, the
// focus-containment test of in-focus styles, and action availability along the focus path.

#include "lumo/runtime/focus.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/window.hpp"
#include "window/focus_state.hpp"

namespace lumo {

void Window::focus(const FocusHandle& handle, App& app) {
    if (!focus_->move_to(handle.id()))
        return;
    clear_pending_keystrokes(app);
    refresh();
}

DispatchNodeId Window::focus_node_id_in_rendered_frame(std::optional<FocusId> focus) const {
    if (focus)
        if (std::optional<DispatchNodeId> node = rendered_dispatch_tree().focusable_node_id(*focus))
            return *node;
    return DispatchNodeId{0};
}

bool FocusId::within_focused(const Window& window, App&) const {
    std::optional<FocusId> focused = window.focused();
    if (!focused || !FocusHandle::for_id(*focused, window.focus_map()))
        return false;
    return window.rendered_dispatch_tree().focus_contains(*focused, *this);
}

bool FocusId::contains_focused(const Window& window, App&) const {
    std::optional<FocusId> focused = window.live_focus();
    return focused && window.rendered_dispatch_tree().focus_contains(*this, *focused);
}

std::optional<FocusId> Window::live_focus() const { return focus_->live_focus(); }

bool Window::is_action_available(const Action& action, App&) {
    return rendered_dispatch_tree().is_action_available(action, focus_node_id_in_rendered_frame(live_focus()));
}

}  // namespace lumo
