/*
 * Installs the callback that a window's platform calls on each frame request. On every call the
 * callback decides whether to wait because the last frame was too recent, then runs the queued
 * next-frame callbacks, draws and presents when the window is dirty or forced, presents only when
 * presentation is due, and asks for another frame while work remains. InputRateTracker decides
 * when input is frequent enough to count as sustained, and sustained input lifts the throttle on
 * an inactive window. duration_debug_text formats the optional frame timing line.
 */
#include "lumo/window/frame_scheduling.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

namespace {

constexpr std::string_view WINDOW_TARGET = "lumo::window";

// A clock reading that goes backwards gives zero instead of an underflowed duration.
Duration saturating_elapsed(Instant now, Instant then) { return now > then ? now - then : Duration::zero(); }

// Read once per process; only "1" and "true" turn it on.
bool frame_timing_enabled() {
    static const bool enabled = [] {
        // The environment is read only on the first call; later changes to it have no effect.
        const char* value = std::getenv("IVK_MEASUREMENTS");
        return value != nullptr && (std::string_view(value) == "1" || std::string_view(value) == "true");
    }();
    return enabled;
}

template <class R>
void log_failure(const Result<R>& result, std::source_location where = std::source_location::current()) {
    // Failures are logged with the caller's file and line, not this function's, and otherwise
    // ignored.
    if (!result)
        log::error(WINDOW_TARGET, "{}:{}: {}", where.file_name(), where.line(), result.error().message());
}

// What the callback keeps between calls; the shared parts are the window's own cells.
struct RequestFrameState {
    AnyWindowHandle handle;
    AsyncApp app;
    std::optional<Duration> min_frame_interval;
    std::shared_ptr<std::vector<Window::NextFrameCallback>> next_frame_callbacks;
    std::shared_ptr<bool> active;
    std::shared_ptr<BorrowCell<InputRateTracker>> input_rate_tracker;
    WindowInvalidator invalidator;
    std::shared_ptr<bool> needs_present;
    std::optional<Instant> last_frame_time;
    bool force_render_pending = false;

    void operator()(RequestFrameOptions options);
    Instant now() const { return app.background_executor().now(); }
    bool sustained(Instant now) const { return input_rate_tracker->borrow()->is_high_rate(now); }
};

void RequestFrameState::operator()(RequestFrameOptions options) {
    // A request during a draw on this thread waits for the next callback.
    if (detail::current_element_arena() != nullptr) {
        log::debug(WINDOW_TARGET, "deferring re-entrant window draw request");
        force_render_pending = force_render_pending || options.force_render;
        return;
    }
    // The exchange clears the pending force so that it triggers only one frame.
    bool force = std::exchange(force_render_pending, false) || options.force_render;
    // A failed query counts as not high.
    bool thermal_high = false;
    {
        auto state =
            app.update_window(handle, [](const AnyView&, Window&, App& cx) { return cx.platform().thermal_state(); });
        log_failure(state);
        if (state)
            thermal_high = static_cast<std::uint8_t>(*state) > 1;
    }
    // The interval applies only to forced frames and queued next-frame callbacks.
    std::optional<Duration> interval;
    Instant now = this->now();
    // The empty branches leave no interval: a frame that must be presented, or one with no force
    // and no callbacks, is never delayed. Example: an inactive window with no sustained input and
    // a 100 ms minimum, forced 40 ms after its last frame, is re-armed below.
    if (options.require_presentation) {
    } else if (!options.force_render && next_frame_callbacks->empty()) {
    } else if (!*active && !sustained(now)) {
        interval = min_frame_interval;
    } else if (thermal_high) {
        interval = THERMAL_FRAME_INTERVAL;
    }
    // Too early: re-arm and keep the force.
    if (interval && last_frame_time && saturating_elapsed(now, *last_frame_time) < *interval) {
        // The force is kept across the wait so that the delayed frame still renders.
        force_render_pending = force;
        log_failure(app.update_window(
            handle, [](const AnyView&, Window& window, App&) { window.platform_window().schedule_frame(); }));
        invalidator.wake_platform();
        return;
    }
    // The frame time is set even when nothing gets drawn, so the next throttle check counts from
    // here.
    last_frame_time = now;
    if (!next_frame_callbacks->empty()) {
        // The queue is moved out and emptied before the callbacks run; callbacks they queue wait
        // for the next frame.
        std::vector<Window::NextFrameCallback> callbacks = std::move(*next_frame_callbacks);
        next_frame_callbacks->clear();
        log_failure(app.update_window(handle, [&](const AnyView&, Window& window, App& cx) {
            for (auto& callback : callbacks)
                callback(window, cx);
        }));
    }
    if (invalidator.is_dirty() || force) {
        auto started = std::chrono::steady_clock::now();
        log_failure(app.update_window(handle, [&](const AnyView&, Window& window, App& cx) {
            if (force)
                window.refresh();
            ArenaClearNeeded arena_clear = window.draw(cx);
            window.platform_window().draw(window.rendered_frame().scene);
            window.set_needs_present(false);
            // Only now that the platform has the scene may the elements go.
            std::move(arena_clear).clear(cx);
        }));
        if (frame_timing_enabled()) {
            std::string line =
                "frame duration: " + duration_debug_text(std::chrono::steady_clock::now() - started) + "\n";
            std::fputs(line.c_str(), stderr);
        }
    } else if (options.require_presentation || *needs_present || sustained(this->now())) {
        log_failure(app.update_window(handle, [](const AnyView&, Window& window, App&) {
            window.platform_window().draw(window.rendered_frame().scene);
            window.set_needs_present(false);
        }));
    }
    // Still dirty, or callbacks queued for the next frame: ask the platform for another one.
    bool dirty = invalidator.is_dirty();
    // A window still dirty after drawing, or with newly queued callbacks, asks for another frame
    // at once.
    if (dirty || !next_frame_callbacks->empty()) {
        log_failure(app.update_window(
            handle, [](const AnyView&, Window& window, App&) { window.platform_window().schedule_frame(); }));
        invalidator.wake_platform();
    }
}

}  // namespace

void InputRateTracker::record_input(Instant now) {
    timestamps_.push_back(now);
    prune_old_timestamps(now);
    auto window_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(window_).count());
    // Integer arithmetic: a 1000 ms window at 60 inputs per second needs 60 timestamps; a 150 ms
    // window at 10 per second gives 1.5, which truncates to 1.
    std::uint64_t threshold = window_ms * inputs_per_second_ / 1000;
    // Each input that reaches the threshold pushes the end of the sustained period to now plus
    // sustain_.
    if (timestamps_.size() >= threshold)
        sustained_until_ = now + sustain_;
}

void InputRateTracker::prune_old_timestamps(Instant now) {
    // Timestamps exactly one window old are kept; only older ones are removed.
    std::erase_if(timestamps_, [&](Instant t) { return saturating_elapsed(now, t) > window_; });
}

std::string duration_debug_text(Duration duration) {
    auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    struct Unit {
        std::uint64_t size;
        const char* suffix;
    };
    static constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    for (const Unit& unit : units) {
        // The largest unit not above the value is chosen, and nanoseconds always take what is
        // left. For 1,050,000 ns the millisecond unit gives 1 with a rest of 50000, padded to
        // 050000 and trimmed to 05, which yields 1.05ms.
        if (nanos < unit.size && unit.size != 1)
            continue;
        std::string text = std::to_string(nanos / unit.size);
        std::uint64_t rest = nanos % unit.size;
        if (rest != 0) {
            std::string fraction = std::to_string(rest);
            // Zero-padded to the unit's digits, trailing zeros dropped.
            std::size_t digits = std::to_string(unit.size).size() - 1;
            // The rest is below the unit size, so it never has more digits than the unit and the
            // padding count cannot underflow.
            fraction.insert(0, digits - fraction.size(), '0');
            fraction.erase(fraction.find_last_not_of('0') + 1);
            text += "." + fraction;
        }
        return text + unit.suffix;
    }
    return "0ns";
}

void install_request_frame_callback(Window& window, App& app, std::optional<Duration> min_frame_interval) {
    // The state starts without a last frame time, so the first request is never throttled, and
    // with no pending force.
    RequestFrameState state{window.handle(),      app.to_async(),
                            min_frame_interval,   window.next_frame_callbacks(),
                            window.active_cell(), window.input_rate_tracker(),
                            window.invalidator(), window.needs_present_cell(),
                            std::nullopt,         false};
    window.platform_window().on_request_frame(std::move(state));
}

}  // namespace lumo
