/*
 * Keeps what a window last read from its platform window: appearance, display id, visibility and a
 * shared hover flag. It routes the platform's notifications to observer sets. The Observers enum
 * picks one of four plain sets, and a separate subscriber set takes visibility observers, which
 * also receive the current visibility. Values are read at construction and again on request.
 * Teardown is split in two so the activation observers outlive the rest.
 */
#include "window/platform_window_state.hpp"

#include <utility>

namespace lumo {

PlatformWindowState::PlatformWindowState(PlatformWindow& window)
    : appearance_(window.appearance()), visibility_(window.visibility()),
      hovered_(std::make_shared<bool>(window.is_hovered())) {
    // The display goes through read_display, so construction and later refreshes take the same
    // path when the window reports no display.
    read_display(window);
}

void PlatformWindowState::read_appearance(PlatformWindow& window) { appearance_ = window.appearance(); }

void PlatformWindowState::read_display(PlatformWindow& window) {
    std::shared_ptr<PlatformDisplay> display = window.display();
    // A window with no display leaves no id.
    display_id_ = display ? std::optional<DisplayId>(display->id()) : std::nullopt;
}

bool PlatformWindowState::set_visibility(WindowVisibility visibility) noexcept {
    // Setting the current value again reports no change.
    if (visibility == visibility_)
        return false;
    visibility_ = visibility;
    return true;
}

Subscription PlatformWindowState::observe(Observers which, Window::Observer observer, WindowHost& host) {
    return add_observer(observers(which), host, std::move(observer));
}

Subscription PlatformWindowState::observe_visibility(Window::VisibilityObserver observer, WindowHost& host) {
    return add_deferred(visibility_observers_, host, std::move(observer));
}

void PlatformWindowState::notify(Observers which, Window& window, App& app) {
    run_observers(observers(which), window, app);
}

void PlatformWindowState::notify_visibility(Window& window, App& app) {
    auto running = visibility_observers_;
    // The visibility is captured before any observer runs, so every observer is given the same
    // value even if a callback sets a new one.
    WindowVisibility visibility = visibility_;
    running.retain(std::monostate{},
                   [&](Window::VisibilityObserver& observer) { return observer(visibility, window, app); });
}

void PlatformWindowState::release_observers() {
    bounds_observers_ = {};
    appearance_observers_ = {};
    button_layout_observers_ = {};
    visibility_observers_ = {};
    // Moving the pointer into a local drops this state's reference to the hover flag now.
    [[maybe_unused]] std::shared_ptr<bool> hovered = std::move(hovered_);
}

void PlatformWindowState::release_activation_observers() { activation_observers_ = {}; }

// Activation, and any value outside the enum, falls through to the activation set.
ObserverSet& PlatformWindowState::observers(Observers which) noexcept {
    switch (which) {
        case Observers::Appearance:
            return appearance_observers_;
        case Observers::Bounds:
            return bounds_observers_;
        case Observers::ButtonLayout:
            return button_layout_observers_;
        case Observers::Activation:
            break;
    }
    return activation_observers_;
}

}  // namespace lumo
