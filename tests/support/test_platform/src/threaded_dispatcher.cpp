/*
 * A dispatcher with real threads, for tests that need true concurrency. A pool of workers runs the
 * three background priority queues, a timer thread moves due delayed work into the High queue on
 * the steady clock, and the test's own thread drains the main queue through run_main_until_idle or
 * run_main_until. All queues and the stop flag live in a Shared block that every thread holds by
 * shared pointer, so the threads can outlive the dispatcher object. Once stopping is set, new work
 * is refused and queued work is dropped without running.
 */
#include "lumo_test/threaded_dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "lumo/support/fatal.hpp"

namespace lumo_test {

using lumo::Duration;
using lumo::Instant;
using lumo::Priority;
using lumo::Runnable;

ThreadedDispatcher::ThreadedDispatcher(std::size_t workers) : main_thread_(std::this_thread::get_id()) {
    // Starts at least one worker, even when 0 is asked for.
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
        workers_.emplace_back([shared = shared_] { worker_loop(shared); });
    timer_thread_ = std::thread([shared = shared_] { timer_loop(shared); });
}

namespace {

// The last reference may be dropped by a task on one of our own threads: that thread cannot
// join itself, so it is let go and finishes on the shared state it holds.
void join_or_let_go(std::thread& thread) {
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else if (thread.joinable())
        thread.join();
}

}  // namespace

ThreadedDispatcher::~ThreadedDispatcher() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the lock, so a waiter cannot miss it between testing its predicate and going
        // to sleep.
        shared_->stopping = true;
    }
    shared_->work_ready.notify_all();
    shared_->timer_changed.notify_all();
    shared_->main_ready.notify_all();
    // Workers stop without taking further work; anything still queued is dropped below.
    for (auto& worker : workers_)
        join_or_let_go(worker);
    join_or_let_go(timer_thread_);
    // Cancelling a task may call back into the dispatcher: drop outside the lock.
    std::deque<Runnable> leftovers[4];
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(shared_->mutex);
        for (int i = 0; i < 3; ++i)
            leftovers[i] = std::move(shared_->background[i]);
        leftovers[3] = std::move(shared_->main_queue);
        delayed = std::move(shared_->delayed);
    }
    for (auto& queue : leftovers)
        queue.clear();
    delayed.clear();
    // Realtime threads are not told to stop, so joining waits for their functions to return.
    std::lock_guard lock(realtime_mutex_);
    for (auto& thread : realtime_threads_)
        join_or_let_go(thread);
}

bool ThreadedDispatcher::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

void ThreadedDispatcher::dispatch(Runnable runnable, Priority priority) {
    if (priority == Priority::RealtimeAudio)
        lumo::fatal(lumo::REALTIME_DISPATCH_MESSAGE);
    // Uses the same mapping as TestDispatcher: High goes to 0, Default to 1, everything else to 2.
    std::size_t index = priority == Priority::High ? 0 : priority == Priority::Default ? 1 : 2;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping)
            return;  // dropped below, outside the lock
        shared_->background[index].push_back(std::move(runnable));
    }
    // One worker is enough for one runnable.
    shared_->work_ready.notify_one();
}

void ThreadedDispatcher::dispatch_on_main_thread(Runnable runnable, Priority) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping)
            return;
        shared_->main_queue.push_back(std::move(runnable));
    }
    // Wakes any run_main_until wait, so the new work runs promptly.
    shared_->main_ready.notify_all();
}

void ThreadedDispatcher::dispatch_after(Duration delay, Runnable runnable) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping)
            return;
        // Due on the real steady clock. The sequence number breaks ties between equal due times.
        shared_->delayed.push_back(
            {std::chrono::steady_clock::now() + delay, shared_->next_sequence++, std::move(runnable)});
    }
    // The timer thread may be sleeping until a later deadline and must pick the earliest timer
    // again.
    shared_->timer_changed.notify_all();
}

void ThreadedDispatcher::spawn_realtime(lumo::UniqueFunction<void()> function) {
    std::lock_guard lock(realtime_mutex_);
    realtime_threads_.emplace_back([f = std::move(function)]() mutable { f(); });
}

lumo::Guard ThreadedDispatcher::prevent_app_nap() {
    app_nap_guards_->fetch_add(1);
    return lumo::Guard([count = app_nap_guards_] { count->fetch_sub(1); });
}

void ThreadedDispatcher::worker_loop(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Runnable runnable;
        {
            std::unique_lock lock(shared->mutex);
            // Sleeps until there is background work or the dispatcher stops. Stopping wins, even
            // over queued work.
            shared->work_ready.wait(lock, [&] {
                return shared->stopping || !shared->background[0].empty() || !shared->background[1].empty() ||
                       !shared->background[2].empty();
            });
            if (shared->stopping)
                return;
            for (auto& queue : shared->background) {
                if (!queue.empty()) {
                    runnable = std::move(queue.front());
                    queue.pop_front();
                    break;
                }
            }
        }
        // Runs with the lock released, so the runnable may dispatch more work.
        runnable.run();
    }
}

void ThreadedDispatcher::timer_loop(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopping) {
        if (shared->delayed.empty()) {
            shared->timer_changed.wait(lock);
            continue;
        }
        auto earliest =
            std::min_element(shared->delayed.begin(), shared->delayed.end(), [](const Delayed& a, const Delayed& b) {
                return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
            });
        // The wait unlocks: another dispatch_after may move the vector meanwhile, so keep a copy.
        Instant due = earliest->due;
        if (due > std::chrono::steady_clock::now()) {
            // Wakes at the deadline, or when a timer is added or stopping is set, and then looks
            // again from the start.
            shared->timer_changed.wait_until(lock, due);
            continue;
        }
        // Each pass sends one due timer to the High queue for a worker, in order of due time, then
        // of posting.
        shared->background[0].push_back(std::move(earliest->runnable));
        shared->delayed.erase(earliest);
        shared->work_ready.notify_one();
    }
}

std::size_t ThreadedDispatcher::run_main_until_idle() {
    std::size_t count = 0;
    for (;;) {
        Runnable runnable;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->main_queue.empty())
                return count;
            runnable = std::move(shared_->main_queue.front());
            shared_->main_queue.pop_front();
        }
        // Runs on the calling thread with the lock released; the count returned is how many ran.
        runnable.run();
        ++count;
    }
}

bool ThreadedDispatcher::run_main_until(const std::function<bool()>& done, Duration timeout) {
    Instant deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_main_until_idle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // `done` may also turn true through background work: look again at least every ms.
        std::unique_lock lock(shared_->mutex);
        // Sleeps for at most 1 ms, or until the deadline, or until main work arrives. E.g. with a
        // 5 ms timeout and no main work, done is checked about five times.
        Instant wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        shared_->main_ready.wait_until(lock, wake, [&] { return !shared_->main_queue.empty() || shared_->stopping; });
    }
}

}  // namespace lumo_test
