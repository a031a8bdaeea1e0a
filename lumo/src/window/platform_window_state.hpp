#pragma once
// What a window keeps of its platform window's state, with the observers the platform
// callbacks run: appearance, bounds, button layout, activation and visibility, the display and
// the hover flag (window_callbacks.cpp).

#include <memory>
#include <optional>
#include <variant>

#include "lumo/platform/platform_display.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/window/window.hpp"
#include "window/observer_set.hpp"

namespace lumo {

struct PlatformWindowState {
    WindowAppearance appearance = WindowAppearance::Light;
    ObserverSet appearance_observers;
    std::optional<DisplayId> display_id;
    WindowVisibility visibility = WindowVisibility::Visible;
    // Shared with the hover callback.
    std::shared_ptr<bool> hovered;
    // Fed by the platform callbacks; nothing in the framework subscribes to them yet.
    ObserverSet bounds_observers;
    ObserverSet button_layout_observers;
    ObserverSet activation_observers;
    SubscriberSet<std::monostate, Window::VisibilityObserver> visibility_observers;
};

}  // namespace lumo
