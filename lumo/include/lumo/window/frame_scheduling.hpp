#pragma once
// When a window draws and when it only presents: the input-rate tracker and the request-frame
// callback that the window installs on its platform window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/window_handle.hpp"

namespace lumo {

class App;
class Window;

// Notices bursts of input that changed something: while one lasts the window presents every
// frame and is exempt from the inactive-window interval.
class InputRateTracker {
public:
    explicit InputRateTracker(Instant created) noexcept : sustained_until_(created) {}

    // One input that changed something, at `now`.
    void record_input(Instant now);
    bool is_high_rate(Instant now) const noexcept { return now < sustained_until_; }
    // Keeps only the timestamps no older than the window.
    void prune_old_timestamps(Instant now);

    Instant sustained_until() const noexcept { return sustained_until_; }

private:
    std::vector<Instant> timestamps_;
    Duration window_ = std::chrono::milliseconds(100);
    std::uint32_t inputs_per_second_ = 60;
    Duration sustain_ = std::chrono::seconds(1);
    Instant sustained_until_;
};

// The shortest interval between frames when the system's thermal state is serious or worse.
inline constexpr Duration THERMAL_FRAME_INTERVAL = std::chrono::nanoseconds(16'667'000);

// Installs the window's request-frame callback (the platform calls it whenever it can take a
// frame). `min_frame_interval` paces an inactive window without an input burst.
void install_request_frame_callback(Window& window, App& app, std::optional<Duration> min_frame_interval);

// A duration as "frame duration" lines print it: a decimal value with s, ms, µs or ns.
std::string duration_debug_text(Duration duration);

}  // namespace lumo
