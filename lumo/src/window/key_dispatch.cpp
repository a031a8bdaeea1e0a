// Keyboard dispatch along the focused path of the rendered frame.

#include "lumo/window/window.hpp"

namespace lumo {

// Keys reach no listener until keyboard dispatch is built.
void Window::dispatch_key_event(const AnyKeyEvent&, App&) {}

}  // namespace lumo
