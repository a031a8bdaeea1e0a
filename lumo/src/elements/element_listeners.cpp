// Filled by the listener work: no mouse or keyboard listener is registered yet.

#include "lumo/elements/interactivity.hpp"

namespace lumo {

void Interactivity::paint_mouse_listeners(const Hitbox&, InteractiveElementState*, Window&, App&) {}

void Interactivity::paint_keyboard_listeners(Window&, App&) {}

}  // namespace lumo
