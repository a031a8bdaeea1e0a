/*
 * Supplies the real time source, which reads Clock and sleeps the calling thread.
 */
#include "launcher/clock.hpp"

#include <thread>

namespace launcher {

namespace {

class SteadyTime final : public TimeSource {
public:
    Clock::time_point now() const override { return Clock::now(); }
    void sleep_until(Clock::time_point when) const override { std::this_thread::sleep_until(when); }
};

}  // namespace

std::shared_ptr<const TimeSource> steady_time() {
    // Built once on first call; every caller shares this one instance.
    static const auto time = std::make_shared<const SteadyTime>();
    return time;
}

}  // namespace launcher
