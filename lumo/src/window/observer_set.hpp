#pragma once
// Every observer set of a window is run and joined the same way: an observer answering false
// is dropped, and one added becomes active from the next effect on.

#include <utility>
#include <variant>

#include "lumo/runtime/subscription.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/window.hpp"
#include "lumo/window/window_host.hpp"

namespace lumo {

using ObserverSet = SubscriberSet<std::monostate, Window::Observer>;

void run_observers(ObserverSet& observers, Window& window, App& app);

// Registers the callback inactive; the host's next flush activates it.
template <class C>
Subscription add_deferred(SubscriberSet<std::monostate, C>& set, WindowHost& host, C callback) {
    auto [subscription, activate] = set.insert(std::monostate{}, std::move(callback));
    host.defer([activate = std::move(activate)](App&) mutable { activate(); });
    return std::move(subscription);
}

inline Subscription add_observer(ObserverSet& observers, WindowHost& host, Window::Observer observer) {
    return add_deferred(observers, host, std::move(observer));
}

}  // namespace lumo
