// Action dispatch: the App's global listeners in capture, the listeners of the dispatch path
// root first in capture, the same path leaf first in bubble, and the global listeners in
// bubble when no element took the action.

#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"
#include "window/update_failure.hpp"

namespace lumo {

namespace {

// Listeners may draw the window while dispatch runs, and a node of the old path may then be
// beyond the new tree: such nodes have no listeners left to call. The node's listeners of the
// action's type are copied (into storage the window reuses) before any is called.
void listeners_of(const DispatchTree& tree, DispatchNodeId id, ActionTypeId type,
                  std::vector<DispatchActionListener>& out) {
    out.clear();
    if (id.index >= tree.len())
        return;
    for (const DispatchActionListener& entry : tree.node(id).action_listeners)
        if (entry.action_type == type)
            out.push_back(entry);
}

}  // namespace

void Window::dispatch_action(BoxedAction action, App& app, std::source_location where) {
    // The focus of the moment; the tree is the one on screen when the effect runs.
    std::optional<FocusId> focus = live_focus();
    app.defer([handle = handle_, focus, action = std::move(action), where](App& deferred) mutable {
        auto result = deferred.update_window(handle, [&](const AnyView&, Window& window, App& cx) {
            window.dispatch_action_on_node(window.focus_node_id_in_rendered_frame(focus), *action, cx);
        });
        log_update_failure(result, where);
    });
}

void Window::dispatch_action_on_node(DispatchNodeId node, const Action& action, App& app) {
    const DispatchTree& tree = rendered_dispatch_tree();
    DispatchTree::DispatchPath path = tree.dispatch_path(node);
    ActionTypeId type = action.type_id();
    app.set_propagate_event(true);

    ReusedPerLevel<std::vector<DispatchActionListener>>::Lease listeners = input_->lease_action_listeners();
    auto run_phases = [&] {
        run_global_action_phase(app, action, DispatchPhase::Capture);
        if (!app.propagate_event())
            return;
        for (DispatchNodeId id : path) {
            listeners_of(tree, id, type, *listeners);
            for (const DispatchActionListener& entry : *listeners) {
                (*entry.listener)(action, DispatchPhase::Capture, *this, app);
                if (!app.propagate_event())
                    return;
            }
        }
        // In bubble a listener handles the action unless it asks for propagation again.
        for (auto id = path.rbegin(); id != path.rend(); ++id) {
            listeners_of(tree, *id, type, *listeners);
            for (const DispatchActionListener& entry : *listeners) {
                app.set_propagate_event(false);
                (*entry.listener)(action, DispatchPhase::Bubble, *this, app);
                if (!app.propagate_event())
                    return;
            }
        }
        run_global_action_phase(app, action, DispatchPhase::Bubble);
    };
    run_phases();
    listeners->clear();  // the copies keep their listeners alive

    if (!app.propagate_event() && app.cursor_hide_mode() == 2 && input_->modality() == InputModality::Keyboard)
        app.platform().hide_cursor_until_mouse_moves();
}

}  // namespace lumo
