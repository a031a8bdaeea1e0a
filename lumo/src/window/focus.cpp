// The window's side of focus: focusing, finding the focused node of the rendered frame, the
// focus-containment test of in-focus styles, and action availability along the focus path.

#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

void Window::focus(const FocusHandle& handle, App& app) {
    if (!focus_enabled_ || focus_ == handle.id())
        return;
    focus_ = handle.id();
    focus_change_count_ += 1;
    clear_pending_keystrokes(app);
    refresh();
}

DispatchNodeId Window::focus_node_id_in_rendered_frame(std::optional<FocusId> focus) const {
    if (focus)
        if (std::optional<DispatchNodeId> node = rendered_frame_.dispatch_tree.focusable_node_id(*focus))
            return *node;
    return DispatchNodeId{0};
}

bool FocusId::within_focused(const Window& window, App&) const {
    std::optional<FocusId> focused = window.focused();
    if (!focused || !FocusHandle::for_id(*focused, window.focus_map()))
        return false;
    return window.rendered_frame().dispatch_tree.focus_contains(*focused, *this);
}

std::optional<FocusId> Window::live_focus() const {
    if (focus_ && FocusHandle::for_id(*focus_, focus_map_))
        return focus_;
    return std::nullopt;
}

bool Window::is_action_available(const Action& action, App&) {
    return rendered_frame_.dispatch_tree.is_action_available(action, focus_node_id_in_rendered_frame(live_focus()));
}

}  // namespace lumo
