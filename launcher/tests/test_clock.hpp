// A clock for the engine that moves only when the test advances it or when the engine sleeps:
// a sleep ends at once with the clock at its end. Deadlines pass without waiting in real time.
#pragma once

#include <atomic>
#include <chrono>

#include "launcher/clock.hpp"

namespace launcher::testing {

class TestClock final : public TimeSource {
public:
    Clock::time_point now() const override { return Clock::time_point(Clock::duration(ticks_.load())); }

    void sleep_until(Clock::time_point when) const override {
        const auto target = when.time_since_epoch().count();
        auto seen = ticks_.load();
        while (seen < target && !ticks_.compare_exchange_weak(seen, target)) {}
    }

    void advance(std::chrono::nanoseconds by) { ticks_ += std::chrono::duration_cast<Clock::duration>(by).count(); }

private:
    // Far from zero, so that no time point before the start is negative.
    mutable std::atomic<Clock::rep> ticks_{std::chrono::duration_cast<Clock::duration>(std::chrono::hours(24)).count()};
};

}  // namespace launcher::testing
