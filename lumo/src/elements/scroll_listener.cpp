// Filled by the scroll-wheel work: no wheel listener is registered yet.

#include "lumo/elements/interactivity.hpp"

namespace lumo {

void Interactivity::paint_scroll_listener(const Hitbox&, const Style&, Window&, App&) {}

}  // namespace lumo
