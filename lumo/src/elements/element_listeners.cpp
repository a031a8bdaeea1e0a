// Filled by the listener work: only the tooltip listeners are registered yet.

#include "lumo/elements/interactivity.hpp"
#include "lumo/elements/tooltip.hpp"

namespace lumo {

void Interactivity::paint_mouse_listeners(const Hitbox& hitbox, InteractiveElementState* element_state, Window& window,
                                          App&) {
    // Without element state the builder is dropped: the tooltip has nowhere to live.
    if (std::optional<TooltipBuilder> builder = std::exchange(tooltip_builder, std::nullopt); builder && element_state)
        register_tooltip_listeners(std::move(*builder), tooltip_delay, tooltip_id, hitbox, *element_state, window);
}

void Interactivity::paint_keyboard_listeners(Window&, App&) {}

}  // namespace lumo
