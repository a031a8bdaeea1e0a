#pragma once
// Every observer set of a window is run and joined the same way: an observer answering false
// is dropped, and one added becomes active from the next effect on.

#include <variant>

#include "lumo/runtime/subscription.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

using ObserverSet = SubscriberSet<std::monostate, Window::Observer>;

void run_observers(ObserverSet& observers, Window& window, App& app);
Subscription add_observer(ObserverSet& observers, App& app, Window::Observer observer);

}  // namespace lumo
