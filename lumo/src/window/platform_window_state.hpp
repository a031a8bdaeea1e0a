#pragma once
// What a window keeps of its platform window's state, with the observers the platform
// callbacks run: appearance, bounds, button layout, activation and visibility, the display and
// the hover flag (window_callbacks.cpp). Observers added become active from the next effect on.

#include <memory>
#include <optional>
#include <variant>

#include "lumo/platform/platform_display.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/window/window.hpp"
#include "window/observer_set.hpp"

namespace lumo {

class PlatformWindowState {
public:
    // The observer sets of a plain (Window&, App&) callback. Nothing in the framework subscribes
    // to the bounds, button layout and activation ones yet.
    enum class Observers { Appearance, Bounds, ButtonLayout, Activation };

    // What the opened platform window reports.
    explicit PlatformWindowState(PlatformWindow& window);

    WindowAppearance appearance() const noexcept { return appearance_; }
    std::optional<DisplayId> display_id() const noexcept { return display_id_; }
    WindowVisibility visibility() const noexcept { return visibility_; }
    bool is_hovered() const noexcept { return *hovered_; }

    // Reads the appearance, or the display, again from the platform window.
    void read_appearance(PlatformWindow& window);
    void read_display(PlatformWindow& window);
    void set_hovered(bool hovered) noexcept { *hovered_ = hovered; }
    // Whether the visibility changed.
    bool set_visibility(WindowVisibility visibility) noexcept;

    Subscription observe(Observers which, Window::Observer observer, WindowHost& host);
    Subscription observe_visibility(Window::VisibilityObserver observer, WindowHost& host);
    void notify(Observers which, Window& window, App& app);
    void notify_visibility(Window& window, App& app);

    // Teardown, in the window record's order: every observer set and the hover cell but the
    // activation observers, then those.
    void release_observers();
    void release_activation_observers();

private:
    ObserverSet& observers(Observers which) noexcept;

    WindowAppearance appearance_;
    ObserverSet appearance_observers_;
    std::optional<DisplayId> display_id_;
    WindowVisibility visibility_;
    std::shared_ptr<bool> hovered_;
    ObserverSet bounds_observers_;
    ObserverSet button_layout_observers_;
    ObserverSet activation_observers_;
    SubscriberSet<std::monostate, Window::VisibilityObserver> visibility_observers_;
};

}  // namespace lumo
