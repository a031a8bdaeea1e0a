#include "lumo_test/threaded_dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "lumo/fatal.hpp"

namespace lumo_test {

using lumo::Duration;
using lumo::Instant;
using lumo::Priority;
using lumo::Runnable;

ThreadedDispatcher::ThreadedDispatcher(std::size_t workers) : main_thread_(std::this_thread::get_id()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
        workers_.emplace_back([this] { worker_loop(); });
    timer_thread_ = std::thread([this] { timer_loop(); });
}

ThreadedDispatcher::~ThreadedDispatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    timer_changed_.notify_all();
    main_ready_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    timer_thread_.join();
    // Cancelling a task may call back into the dispatcher: drop outside the lock.
    std::deque<Runnable> leftovers[4];
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < 3; ++i)
            leftovers[i] = std::move(background_[i]);
        leftovers[3] = std::move(main_queue_);
        delayed = std::move(delayed_);
    }
    for (auto& queue : leftovers)
        queue.clear();
    delayed.clear();
    std::lock_guard lock(realtime_mutex_);
    for (auto& thread : realtime_threads_)
        thread.join();
}

bool ThreadedDispatcher::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

void ThreadedDispatcher::dispatch(Runnable runnable, Priority priority) {
    if (priority == Priority::RealtimeAudio)
        lumo::fatal(lumo::REALTIME_DISPATCH_MESSAGE);
    std::size_t index = priority == Priority::High ? 0 : priority == Priority::Default ? 1 : 2;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;  // dropped below, outside the lock
        background_[index].push_back(std::move(runnable));
    }
    work_ready_.notify_one();
}

void ThreadedDispatcher::dispatch_on_main_thread(Runnable runnable, Priority) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        main_queue_.push_back(std::move(runnable));
    }
    main_ready_.notify_all();
}

void ThreadedDispatcher::dispatch_after(Duration delay, Runnable runnable) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        delayed_.push_back({std::chrono::steady_clock::now() + delay, next_sequence_++, std::move(runnable)});
    }
    timer_changed_.notify_all();
}

void ThreadedDispatcher::spawn_realtime(std::move_only_function<void()> function) {
    std::lock_guard lock(realtime_mutex_);
    realtime_threads_.emplace_back([f = std::move(function)]() mutable { f(); });
}

lumo::Guard ThreadedDispatcher::prevent_app_nap() {
    app_nap_guards_->fetch_add(1);
    return lumo::Guard([count = app_nap_guards_] { count->fetch_sub(1); });
}

void ThreadedDispatcher::worker_loop() {
    for (;;) {
        Runnable runnable;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] {
                return stopping_ || !background_[0].empty() || !background_[1].empty() || !background_[2].empty();
            });
            if (stopping_)
                return;
            for (auto& queue : background_) {
                if (!queue.empty()) {
                    runnable = std::move(queue.front());
                    queue.pop_front();
                    break;
                }
            }
        }
        runnable.run();
    }
}

void ThreadedDispatcher::timer_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (delayed_.empty()) {
            timer_changed_.wait(lock);
            continue;
        }
        auto earliest = std::min_element(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) {
            return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
        });
        if (earliest->due > std::chrono::steady_clock::now()) {
            timer_changed_.wait_until(lock, earliest->due);
            continue;
        }
        background_[0].push_back(std::move(earliest->runnable));
        delayed_.erase(earliest);
        work_ready_.notify_one();
    }
}

std::size_t ThreadedDispatcher::run_main_until_idle() {
    std::size_t count = 0;
    for (;;) {
        Runnable runnable;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty())
                return count;
            runnable = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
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
        std::unique_lock lock(mutex_);
        Instant wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        main_ready_.wait_until(lock, wake, [&] { return !main_queue_.empty() || stopping_; });
    }
}

}  // namespace lumo_test
