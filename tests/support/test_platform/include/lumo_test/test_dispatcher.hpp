#pragma once
// TestDispatcher: a deterministic dispatcher for framework tests. Nothing runs by itself:
// the test drives it. Every runnable, main-thread or background, runs on the test's thread
// when the test asks, and time is a virtual clock that only moves when the test advances it.
//
// - run_until_parked() runs ready runnables until none is left: the main queue first (in the
//   order posted), then the background queues (High, Default, Low; each in the order posted),
//   one runnable at a time, re-checking the main queue after each.
// - advance_clock(d) moves the clock forward by d; delayed runnables come due in order of
//   their due time (then of posting), each at its own time, and the dispatcher parks after
//   each one, so timers set by timers inside the window also fire.
// - is_main_thread() is true on the creating thread, except while a background runnable runs.
// - spawn_realtime starts a real thread (its loop blocks on a channel); the dispatcher joins
//   these threads when it is destroyed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/ring.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_test {

using lumo::Duration;
using lumo::Instant;
using lumo::Priority;
using lumo::Runnable;

class TestDispatcher final : public lumo::PlatformDispatcher {
public:
    // Where the virtual clock starts (an arbitrary fixed instant, so runs are repeatable).
    static constexpr Instant START = Instant(std::chrono::seconds(1'000'000));

    TestDispatcher();
    ~TestDispatcher() override;

    bool is_main_thread() override;
    void dispatch(Runnable runnable, Priority priority) override;
    void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
    void dispatch_after(Duration delay, Runnable runnable) override;
    void spawn_realtime(lumo::UniqueFunction<void()> function) override;
    Instant now() override;
    lumo::Guard prevent_app_nap() override;

    // Runs the next ready runnable; false when none is ready.
    bool run_one();
    // Runs ready runnables until none is left; answers how many ran.
    std::size_t run_until_parked();
    // Moves the virtual clock forward, running what comes due (see above).
    void advance_clock(Duration duration);
    // Drops every queued and delayed runnable unrun, cancelling their tasks here. A test's App
    // ends with it: a task left pending holds the executors, and through them this dispatcher.
    void discard_pending();
    // The due time of the earliest delayed runnable.
    std::optional<Instant> next_timer_due() const;

    std::size_t pending_main() const;
    std::size_t pending_background() const;
    std::size_t pending_timers() const;
    int app_nap_guards() const noexcept { return app_nap_guards_->load(); }

private:
    struct Delayed {
        Instant due;
        std::uint64_t sequence;
        Runnable runnable;
    };

    // Rings, so that a test counting the allocations of a steady tick sees none of the
    // dispatcher's.
    using RunnableQueue = base::Ring<Runnable>;

    std::optional<Runnable> take_ready(bool& background);
    // Moves delayed runnables due at or before `until` to the High background queue, one due
    // time at a time; answers whether any was moved.
    bool release_due(Instant until);

    std::thread::id main_thread_;
    mutable std::mutex mutex_;
    RunnableQueue main_queue_;
    RunnableQueue background_[3];  // High, Default, Low
    std::vector<Delayed> delayed_;
    std::uint64_t next_sequence_ = 0;
    Instant now_ = START;
    std::atomic<bool> running_background_{false};
    std::shared_ptr<std::atomic<int>> app_nap_guards_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> realtime_threads_;
};

}  // namespace lumo_test
