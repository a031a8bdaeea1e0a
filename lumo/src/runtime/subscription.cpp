/*
 * Holds one unsubscribe callback and runs it once, when the subscription is destroyed or replaced
 * by a move assignment, unless detach dropped it first; a moved-from subscription holds nothing
 * and runs nothing.
 */
#include "lumo/runtime/subscription.hpp"

namespace lumo {

Subscription::Subscription(UniqueFunction<void()> unsubscribe) noexcept : unsubscribe_(std::move(unsubscribe)) {}

Subscription::Subscription(Subscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The new callback is already stored before the old one runs.
        UniqueFunction<void()> next = std::exchange(other.unsubscribe_, nullptr);
        if (auto unsubscribe = std::exchange(unsubscribe_, std::move(next)))
            unsubscribe();
    }
    return *this;
}

Subscription::~Subscription() {
    if (auto unsubscribe = std::exchange(unsubscribe_, nullptr))
        unsubscribe();
}

void Subscription::detach() noexcept { unsubscribe_ = nullptr; }

}  // namespace lumo
