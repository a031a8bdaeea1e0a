#pragma once
// ThreadedDispatcher: a dispatcher with real threads, for the sanitizer runs that look for
// races. Background runnables run on a small pool of worker threads (High before Default
// before Low), delayed runnables on the real clock through a timer thread, real-time
// functions on threads of their own. The main thread is the creating thread; main-thread
// runnables wait in a queue until that thread runs them with run_main_until_idle or
// run_main_until.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_test {

class ThreadedDispatcher final : public lumo::PlatformDispatcher {
public:
    explicit ThreadedDispatcher(std::size_t workers = 2);
    // Stops the threads; runnables still queued are dropped (their tasks cancelled).
    ~ThreadedDispatcher() override;

    bool is_main_thread() override;
    void dispatch(lumo::Runnable runnable, lumo::Priority priority) override;
    void dispatch_on_main_thread(lumo::Runnable runnable, lumo::Priority priority) override;
    void dispatch_after(lumo::Duration delay, lumo::Runnable runnable) override;
    void spawn_realtime(lumo::UniqueFunction<void()> function) override;
    lumo::Guard prevent_app_nap() override;

    // On the main thread: runs the main-thread runnables queued now and those they queue,
    // until the queue is empty; answers how many ran.
    std::size_t run_main_until_idle();
    // On the main thread: runs main-thread runnables as they arrive until `done` answers true
    // (checked after each) or the timeout passes; answers whether `done` became true.
    bool run_main_until(const std::function<bool()>& done, lumo::Duration timeout);

private:
    struct Delayed {
        lumo::Instant due;
        std::uint64_t sequence;
        lumo::Runnable runnable;
    };

    // Everything the threads touch lives here and is shared with them, so that a task that drops
    // the last reference to the dispatcher on one of its own workers leaves that worker valid state
    // to finish on.
    struct Shared {
        std::mutex mutex;
        std::condition_variable work_ready;
        std::condition_variable main_ready;
        std::condition_variable timer_changed;
        std::deque<lumo::Runnable> background[3];
        std::deque<lumo::Runnable> main_queue;
        std::vector<Delayed> delayed;
        std::uint64_t next_sequence = 0;
        bool stopping = false;
    };

    static void worker_loop(const std::shared_ptr<Shared>& shared);
    static void timer_loop(const std::shared_ptr<Shared>& shared);

    std::thread::id main_thread_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
    std::mutex realtime_mutex_;
    std::vector<std::thread> realtime_threads_;
    std::shared_ptr<std::atomic<int>> app_nap_guards_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace lumo_test
