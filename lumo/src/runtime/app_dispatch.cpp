/*
 * Free functions that let window and dispatch code reach parts of the App: its keystroke and
 * action observer sets, the drag hand-off state in the window registry, and the record of which
 * entities each window drew. Each function forwards a single call.
 */
#include "lumo/runtime/app_dispatch.hpp"

#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"
#include "runtime/app_observers.hpp"
#include "runtime/entity_windows.hpp"
#include "runtime/window_registry.hpp"

namespace lumo {

void run_keystroke_interceptors(App& app, const KeystrokeEvent& event, Window& window) {
    app.observer_sets().run_keystroke_interceptors(event, window, app);
}

void run_keystroke_observers(App& app, const KeystrokeEvent& event, Window& window) {
    app.observer_sets().run_keystroke_observers(event, window, app);
}

void run_global_action_phase(App& app, const Action& action, DispatchPhase phase, BubbleFlag bubble_flag) {
    app.observer_sets().run_action_phase(action, phase, bubble_flag, app);
}

const std::optional<PlatformDragHandOff>& platform_drag(App& app) noexcept {
    return app.window_registry().platform_drag();
}

bool hand_active_drag_to_platform(App& app, WindowId window) {
    return app.window_registry().hand_active_drag_to_platform(window);
}

bool hand_restored_drag_to_platform(App& app, WindowId window) {
    return app.window_registry().hand_restored_drag_to_platform(window);
}

bool restore_platform_drag(App& app, WindowId window) { return app.window_registry().restore_platform_drag(window); }

bool end_platform_drag(App& app, WindowId window) { return app.window_registry().end_platform_drag(window); }

// These records are what App::notify reads to invalidate a drawing window directly instead of
// queuing a Notify effect.
void record_entities_accessed(App& app, const AnyWindowHandle& window, WindowInvalidator invalidator,
                              const EntityMap::AccessedEntities& entities) {
    app.entity_windows().record_draw(window.window_id, invalidator, entities);
}

}  // namespace lumo
