#pragma once
// CallbackSlot: one stored callback of a kind. Registering again replaces the callback. While
// the callback runs it is taken out of the slot, so it may call back into its owner (even
// register a replacement); afterwards it is put back only if the slot is still empty.

#include <optional>
#include <type_traits>
#include <utility>

#include "lumo/support/unique_function.hpp"

namespace lumo {

template <class Signature>
class CallbackSlot;

template <class R, class... Args>
class CallbackSlot<R(Args...)> {
public:
    using Callback = UniqueFunction<R(Args...)>;

    void set(Callback callback) { callback_ = std::move(callback); }
    void clear() { callback_ = nullptr; }
    bool is_set() const noexcept { return static_cast<bool>(callback_); }
    Callback take() { return std::exchange(callback_, nullptr); }

    // Runs the callback when one is stored: the callback's answer, or nothing when empty (for
    // callbacks returning void: whether one ran).
    auto call(Args... args) {
        Callback running = std::exchange(callback_, nullptr);
        if constexpr (std::is_void_v<R>) {
            if (!running)
                return false;
            running(std::forward<Args>(args)...);
            put_back(std::move(running));
            return true;
        } else {
            if (!running)
                return std::optional<R>();
            std::optional<R> answer(running(std::forward<Args>(args)...));
            put_back(std::move(running));
            return answer;
        }
    }

private:
    void put_back(Callback running) {
        if (!callback_)
            callback_ = std::move(running);
    }

    Callback callback_;
};

}  // namespace lumo
