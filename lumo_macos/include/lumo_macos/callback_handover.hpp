#pragma once
// Calling a framework callback stored in a state guarded by a mutex, without holding the mutex
// while it runs (the callback may call back into the same window or platform, even replace its
// own slot). Three disciplines:
// - call_restoring (window and platform callbacks): the callback taken out is put back; one
//   installed in the slot during the call is dropped.
// - call_once (the close and finish-launching callbacks): taken out and never put back.
// - call_keeping_replacement (the keyboard-layout callback): one installed during the call
//   stays and the one taken out is dropped; otherwise the taken one is put back.
// A callback being dropped is destroyed after the mutex is released, as its captures may lock.
// Each answers whether a callback ran (void callbacks) or its answer (others).

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumo_macos {

namespace detail {

enum class PutBack { TakenWins, Never, ReplacementWins };

template <PutBack rule, class Slot, class... Args>
auto hand_over(std::mutex& mutex, Slot& slot, Args&&... args) {
    using Answer = decltype(std::declval<Slot&>()(std::forward<Args>(args)...));
    std::unique_lock lock(mutex);
    Slot taken = std::exchange(slot, nullptr);
    auto finish = [&] {
        Slot dropped = nullptr;  // destroyed once the lock is released
        lock.lock();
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
        lock.unlock();
    };
    if constexpr (std::is_void_v<Answer>) {
        if (!taken)
            return false;
        lock.unlock();
        taken(std::forward<Args>(args)...);
        finish();
        return true;
    } else {
        if (!taken)
            return std::optional<Answer>();
        lock.unlock();
        std::optional<Answer> answer(taken(std::forward<Args>(args)...));
        finish();
        return answer;
    }
}

}  // namespace detail

template <class Slot, class... Args>
auto call_restoring(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::hand_over<detail::PutBack::TakenWins>(mutex, slot, std::forward<Args>(args)...);
}

template <class Slot, class... Args>
auto call_once(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::hand_over<detail::PutBack::Never>(mutex, slot, std::forward<Args>(args)...);
}

template <class Slot, class... Args>
auto call_keeping_replacement(std::mutex& mutex, Slot& slot, Args&&... args) {
    return detail::hand_over<detail::PutBack::ReplacementWins>(mutex, slot, std::forward<Args>(args)...);
}

}  // namespace lumo_macos
