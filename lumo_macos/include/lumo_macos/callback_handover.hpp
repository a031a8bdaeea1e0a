#pragma once
// Calling a framework callback stored in a state guarded by a mutex, without holding the mutex
// while it runs (the callback may call back into the same window or platform, even replace its
// own slot). Three disciplines:
// - restoring (window and platform callbacks): the callback taken out is put back; one
//   installed in the slot during the call is dropped.
// - once (the close and finish-launching callbacks): taken out and never put back.
// - keeping_replacement (the keyboard-layout callback): one installed during the call stays
//   and the one taken out is dropped; otherwise the taken one is put back.
// A callback being dropped is destroyed after the mutex is released, as its captures may lock;
// install_callback drops the callback it replaces the same way.
//
// Each discipline has two forms:
// - call_*(mutex, slot, args...) calls the callback with the arguments and answers whether a
//   callback ran (void callbacks) or its answer (others);
// - use_*(lock, slot, use) is for a handler that reads or writes the state around the call:
//   `lock` holds the mutex on entry and again on return, and `use(callback)` runs with it
//   released (only when the slot holds a callback); it answers as call_* does, with use's answer.

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumo_macos {

namespace detail {

enum class PutBack { TakenWins, Never, ReplacementWins };

// Puts the callback taken out back into its slot by the rule (the lock held); answers the one
// to drop, empty when none.
template <PutBack rule, class Slot>
Slot put_back(Slot& slot, Slot& taken) {
    Slot dropped = nullptr;
    if constexpr (rule == PutBack::TakenWins) {
        dropped = std::exchange(slot, std::move(taken));
    } else if constexpr (rule == PutBack::ReplacementWins) {
        if (slot)
            dropped = std::move(taken);
        else
            slot = std::move(taken);
    } else {
        dropped = std::move(taken);
    }
    return dropped;
}

template <PutBack rule, class Slot, class Use>
auto hand_over(std::unique_lock<std::mutex>& lock, Slot& slot, Use&& use) {
    using Answer = std::invoke_result_t<Use&, Slot&>;
    Slot taken = std::exchange(slot, nullptr);
    auto finish = [&] {
        lock.lock();
        Slot dropped = put_back<rule>(slot, taken);
        if (dropped) {
            lock.unlock();
            dropped = nullptr;
            lock.lock();
        }
    };
    if constexpr (std::is_void_v<Answer>) {
        if (!taken)
            return false;
        lock.unlock();
        use(taken);
        finish();
        return true;
    } else {
        if (!taken)
            return std::optional<Answer>();
        lock.unlock();
        std::optional<Answer> answer(use(taken));
        finish();
        return answer;
    }
}

template <PutBack rule, class Slot, class... Args>
auto call(std::mutex& mutex, Slot& slot, Args&&... args) {
    std::unique_lock lock(mutex);
    return hand_over<rule>(lock, slot,
                           [&](Slot& callback) -> decltype(auto) { return callback(std::forward<Args>(args)...); });
}

}  // namespace detail

template <class Slot, class... Args>
auto call_restoring(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::call<detail::PutBack::TakenWins>(mutex, slot, std::forward<Args>(args)...);
}

template <class Slot, class... Args>
auto call_once(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::call<detail::PutBack::Never>(mutex, slot, std::forward<Args>(args)...);
}

template <class Slot, class... Args>
auto call_keeping_replacement(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::call<detail::PutBack::ReplacementWins>(mutex, slot, std::forward<Args>(args)...);
}

template <class Slot, class Use>
auto use_restoring(std::unique_lock<std::mutex>& lock, Slot& slot, Use&& use) {
    return detail::hand_over<detail::PutBack::TakenWins>(lock, slot, std::forward<Use>(use));
}

template <class Slot, class Use>
auto use_once(std::unique_lock<std::mutex>& lock, Slot& slot, Use&& use) {
    return detail::hand_over<detail::PutBack::Never>(lock, slot, std::forward<Use>(use));
}

template <class Slot, class Use>
auto use_keeping_replacement(std::unique_lock<std::mutex>& lock, Slot& slot, Use&& use) {
    return detail::hand_over<detail::PutBack::ReplacementWins>(lock, slot, std::forward<Use>(use));
}

// Stores a callback in its slot; the one it replaces is dropped with the mutex released.
template <class Slot>
void install_callback(std::mutex& mutex, Slot& slot, Slot callback) {
    std::unique_lock lock(mutex);
    Slot replaced = std::exchange(slot, std::move(callback));
    lock.unlock();
}

}  // namespace lumo_macos
