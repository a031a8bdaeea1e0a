/*
 * A single-threaded, deterministic dispatcher for tests: nothing runs until the test drives it.
 * run_one runs both main-thread work and three background priority queues on the calling thread,
 * taking the main queue first. Delayed work waits in a list against a virtual clock that moves
 * only in advance_clock or release_due. One mutex guards the queues and the clock, and runnables
 * always run with it released, so they may dispatch more work. Realtime functions are the
 * exception: they get real threads, which are joined at destruction.
 */
#include "lumo_test/test_dispatcher.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "lumo/support/fatal.hpp"

namespace lumo_test {

namespace {

// Maps priorities to background_ indices, with 0 run first. Any priority other than High or
// Default lands in the last queue.
std::size_t queue_index(Priority priority) {
    switch (priority) {
        case Priority::High:
            return 0;
        case Priority::Default:
            return 1;
        default:
            return 2;  // Low, and anything above it
    }
}

}  // namespace

// The constructing thread counts as the main thread.
TestDispatcher::TestDispatcher() : main_thread_(std::this_thread::get_id()) {}

TestDispatcher::~TestDispatcher() {
    // Pending work is dropped before the realtime threads are joined. Joining waits for those
    // functions to return on their own.
    discard_pending();
    for (auto& thread : realtime_threads_)
        thread.join();
}

void TestDispatcher::discard_pending() {
    // Dropping a runnable cancels its task, which may call back into the dispatcher: take
    // everything out first and drop it without the lock, until nothing comes back.
    for (;;) {
        RunnableQueue main;
        RunnableQueue background[3];
        std::vector<Delayed> delayed;
        {
            std::lock_guard lock(mutex_);
            main = std::move(main_queue_);
            for (int i = 0; i < 3; ++i)
                background[i] = std::move(background_[i]);
            delayed = std::move(delayed_);
        }
        // The loop ends only on a pass that finds every queue and the timer list empty.
        if (main.empty() && background[0].empty() && background[1].empty() && background[2].empty() && delayed.empty())
            return;
        main.clear();
        for (auto& queue : background)
            queue.clear();
        delayed.clear();
    }
}

bool TestDispatcher::is_main_thread() {
    // Background runnables run on this same thread. The flag that run_one sets makes them report
    // that they are off the main thread.
    return std::this_thread::get_id() == main_thread_ && !running_background_.load();
}

void TestDispatcher::dispatch(Runnable runnable, Priority priority) {
    // Realtime audio work must go through spawn_realtime; dispatching it here is fatal.
    if (priority == Priority::RealtimeAudio)
        lumo::fatal(lumo::REALTIME_DISPATCH_MESSAGE);
    std::lock_guard lock(mutex_);
    background_[queue_index(priority)].push_back(std::move(runnable));
}

// The priority is ignored: the main queue is strictly first in, first out.
void TestDispatcher::dispatch_on_main_thread(Runnable runnable, Priority) {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(runnable));
}

void TestDispatcher::dispatch_after(Duration delay, Runnable runnable) {
    std::lock_guard lock(mutex_);
    // The due time is on the virtual clock. The sequence number orders timers due at the same
    // instant by order of posting.
    delayed_.push_back({now_ + delay, next_sequence_++, std::move(runnable)});
}

void TestDispatcher::spawn_realtime(lumo::UniqueFunction<void()> function) {
    realtime_threads_.emplace_back([f = std::move(function)]() mutable { f(); });
}

Instant TestDispatcher::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

lumo::Guard TestDispatcher::prevent_app_nap() {
    // Each guard's capture keeps the shared counter alive, so dropping a guard always decrements
    // the same counter.
    app_nap_guards_->fetch_add(1);
    return lumo::Guard([count = app_nap_guards_] { count->fetch_sub(1); });
}

std::optional<Runnable> TestDispatcher::take_ready(bool& background) {
    std::lock_guard lock(mutex_);
    // Main-thread work goes before any background work, and background work goes High, then
    // Default, then Low. The background flag tells run_one which kind was taken.
    if (!main_queue_.empty()) {
        background = false;
        return main_queue_.pop_front();
    }
    for (auto& queue : background_) {
        if (!queue.empty()) {
            background = true;
            return queue.pop_front();
        }
    }
    return std::nullopt;
}

bool TestDispatcher::run_one() {
    bool background = false;
    std::optional<Runnable> runnable = take_ready(background);
    if (!runnable)
        return false;
    // Set only for the runnable's duration, so is_main_thread answers false inside background
    // work.
    running_background_.store(background);
    runnable->run();
    running_background_.store(false);
    return true;
}

std::size_t TestDispatcher::run_until_parked() {
    std::size_t count = 0;
    // Also runs work that earlier runnables dispatched. A runnable that always reposts itself
    // keeps this from returning.
    while (run_one())
        ++count;
    return count;
}

bool TestDispatcher::release_due(Instant until) {
    {
        std::lock_guard lock(mutex_);
        // Finds the earliest due time, with ties broken by sequence.
        auto earliest = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
            return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
        });
        // When nothing is due at or before until, the clock is left unchanged.
        if (earliest == delayed_.end() || earliest->due > until)
            return false;
        Instant time = earliest->due;
        // The clock moves to the timer's due time and never moves backwards.
        now_ = std::max(now_, time);
        // The list is in the order of posting already (added at its end, erased in place), so
        // the runnables due together go in that order.
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            if (it->due == time) {
                // Released timers join the High background queue, behind any work already there.
                background_[0].push_back(std::move(it->runnable));
                it = delayed_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}

void TestDispatcher::advance_clock(Duration duration) {
    // E.g. now 0, timers due at 5 and 10, advance by 7. Pending work runs, the timer due at 5 is
    // released and runs with now at 5, then now is set to 7, and the timer due at 10 stays queued.
    Instant until = now() + duration;
    // Work already queued runs at the old time, before any timer fires.
    run_until_parked();
    // Timers posted by released work are picked up in this loop if they fall at or before until.
    while (release_due(until))
        run_until_parked();
    {
        std::lock_guard lock(mutex_);
        now_ = until;
    }
    run_until_parked();
}

std::optional<Instant> TestDispatcher::next_timer_due() const {
    std::lock_guard lock(mutex_);
    // Gives the earliest due time of any timer, or nullopt when none is pending.
    std::optional<Instant> due;
    for (const auto& delayed : delayed_)
        if (!due || delayed.due < *due)
            due = delayed.due;
    return due;
}

std::size_t TestDispatcher::pending_main() const {
    std::lock_guard lock(mutex_);
    return main_queue_.size();
}

std::size_t TestDispatcher::pending_background() const {
    std::lock_guard lock(mutex_);
    return background_[0].size() + background_[1].size() + background_[2].size();
}

std::size_t TestDispatcher::pending_timers() const {
    std::lock_guard lock(mutex_);
    return delayed_.size();
}

}  // namespace lumo_test
