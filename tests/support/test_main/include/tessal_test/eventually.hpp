// Waiting for what another thread or process does (a file written, a request served, a child
// gone): the condition is polled until it holds. The limit only guards against a hang, so it
// is long enough for a machine many times slower than usual; it is never a measure.
#pragma once

#include <chrono>
#include <thread>

namespace tessal::testing {

inline constexpr std::chrono::seconds HANG_GUARD{60};

// True once `done()` holds; false when the guard passed first.
template <class Done>
bool eventually(Done done, std::chrono::nanoseconds guard = HANG_GUARD) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tessal::testing
