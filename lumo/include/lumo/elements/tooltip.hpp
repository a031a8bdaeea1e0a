#pragma once
// Tooltips: a small view shown next to the pointer once the show delay has passed since the
// pointer first moved onto an element with an id, or at once on a long press. A plain tooltip
// goes when the pointer leaves the element or a press or scroll lands off it; a hoverable one
// also stays while the pointer is on it and goes 500 ms after the pointer has left both.
//
// The state lives in the element state's active-tooltip cell. Prepaint hands a shown tooltip to
// the window (set_tooltip_on_window); paint registers four mouse listeners that drive the
// state between frames; the window's draw places one tooltip and asks it whether it stays.
// The delay tasks hold the cell weakly and are cancelled by dropping them with their state.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "lumo/elements/interactivity.hpp"

namespace lumo {

class App;

using ActiveTooltipCell = SharedCell<std::optional<ActiveTooltip>>;

// How long the pointer rests on an element before its tooltip shows, unless it sets its own.
inline constexpr Duration DEFAULT_TOOLTIP_DELAY = std::chrono::milliseconds(500);
// How long a hoverable tooltip stays once the pointer has left it and its element.
inline constexpr Duration HOVERABLE_TOOLTIP_HIDE_DELAY = std::chrono::milliseconds(500);

// The shared callbacks of one element's listeners.
struct TooltipCallbacks {
    // The tooltip's view and whether it is hoverable.
    std::function<std::pair<AnyView, bool>(Window&, App&)> build;
    // No press pending on the element and its hitbox hovered.
    std::function<bool(const Window&)> hovered;
    // Not after keyboard input, no press pending, and the mouse inside the element's bounds.
    std::function<bool(const Window&)> hovered_during_prepaint;
};

// Registration from the element's mouse-listener painting: takes the element state's cells
// (created when absent), makes the callbacks and registers the listeners.
void register_tooltip_listeners(TooltipBuilder builder, std::optional<Duration> delay,
                                std::optional<TooltipId> tooltip_id, const Hitbox& hitbox,
                                InteractiveElementState& element_state, Window& window);

// Mouse move, mouse down, long press and scroll wheel, in that order, for the next frame.
void register_tooltip_mouse_handlers(const ActiveTooltipCell& active_tooltip, std::optional<TooltipId> tooltip_id,
                                     TooltipCallbacks callbacks, const SharedCell<bool>& long_press_tooltip,
                                     std::optional<Duration> delay, Window& window);

void handle_tooltip_mouse_move(const ActiveTooltipCell& active_tooltip, const TooltipCallbacks& callbacks,
                               std::optional<TooltipId> tooltip_id, EntityId view, DispatchPhase phase, Duration delay,
                               Window& window, App& app);

// The tooltip up now, at the window's mouse position; a pending or hiding task is cancelled.
void show_tooltip(const ActiveTooltipCell& active_tooltip, const TooltipCallbacks& callbacks,
                  const SharedCell<bool>* long_press_tooltip, Window& window, App& app);

// No tooltip; the window refreshes when one was up.
void clear_active_tooltip(const ActiveTooltipCell& active_tooltip, Window& window);
// Removes a shown tooltip that is not hoverable.
void clear_active_tooltip_if_not_hoverable(const ActiveTooltipCell& active_tooltip, Window& window);

// Whether the mouse lies on the tooltip this element placed in the last drawn frame.
bool pointer_over_tooltip(std::optional<TooltipId> tooltip_id, const Window& window);

// The tooltip builders of elements with an id (Stateful<Div>, Img); T exposes
// interactivity_mut().
template <class T>
class TooltipSetters {
public:
    using BuildTooltip = UniqueFunction<AnyView(Window&, App&)>;

    // A tooltip that goes as soon as the pointer leaves the element.
    T& tooltip(BuildTooltip build) & { return set(std::move(build), false); }
    T&& tooltip(BuildTooltip build) && { return std::move(set(std::move(build), false)); }
    // A tooltip that also stays while the pointer is on it.
    T& hoverable_tooltip(BuildTooltip build) & { return set(std::move(build), true); }
    T&& hoverable_tooltip(BuildTooltip build) && { return std::move(set(std::move(build), true)); }
    // The show delay instead of 500 ms.
    T& tooltip_delay(Duration delay) & {
        self().interactivity_mut().tooltip_delay = delay;
        return self();
    }
    T&& tooltip_delay(Duration delay) && { return std::move(tooltip_delay(delay)); }

private:
    T& self() { return static_cast<T&>(*this); }
    T& set(BuildTooltip build, bool hoverable) {
        self().interactivity_mut().tooltip_builder =
            TooltipBuilder{std::make_shared<BuildTooltip>(std::move(build)), hoverable};
        return self();
    }
};

}  // namespace lumo
