// Where the engine reads the time and waits for it: the steady clock in the product, a clock
// the test moves by hand in tests, so that no test waits in real time for a deadline.
#pragma once

#include <chrono>
#include <memory>

namespace launcher {

using Clock = std::chrono::steady_clock;

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual Clock::time_point now() const = 0;
    // Returns once now() has reached `when`.
    virtual void sleep_until(Clock::time_point when) const = 0;
};

// The steady clock, and sleeps of the calling thread.
std::shared_ptr<const TimeSource> steady_time();

}  // namespace launcher
