#pragma once
// Guard: runs its release function once, when it is dropped. Platform requests that last as
// long as someone holds them (no app nap, no idle sleep, a finer timer) hand one out.

#include <utility>

#include "lumo/support/unique_function.hpp"

namespace lumo {

class [[nodiscard]] Guard {
public:
    Guard() noexcept = default;  // releases nothing
    explicit Guard(UniqueFunction<void()> release) noexcept : release_(std::move(release)) {}
    Guard(Guard&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
        if (this != &other) {
            reset();
            release_ = std::exchange(other.release_, nullptr);
        }
        return *this;
    }
    ~Guard() { reset(); }

    // Releases now rather than at the end of the guard's life.
    void reset() {
        if (auto release = std::exchange(release_, nullptr))
            release();
    }

private:
    UniqueFunction<void()> release_;
};

}  // namespace lumo
