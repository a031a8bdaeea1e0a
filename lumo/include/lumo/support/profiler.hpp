#pragma once
// Profiler hooks the dispatcher calls around every runnable it runs. Each thread gets a
// timings record on first use, registered in one process-wide list. No timing is kept yet:
// the hooks only take and release the thread's lock, so they stay cheap.

#include <atomic>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "task_runtime/task.hpp"

namespace lumo {

// A lock for a few instructions' worth of work.
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire))
            flag_.wait(true, std::memory_order_relaxed);
    }
    void unlock() noexcept {
        flag_.clear(std::memory_order_release);
        flag_.notify_one();
    }

private:
    std::atomic_flag flag_;
};

struct TaskTiming {
    std::source_location location;
    task_runtime::Instant start;
    std::optional<task_runtime::Instant> end;
};

struct ThreadTimings {
    std::optional<std::string> thread_name;  // absent for an unnamed thread
    std::thread::id thread_id;
    std::vector<TaskTiming> timings;
    std::optional<TaskTiming> running;
};

// One thread's record, behind its own lock.
struct LockedThreadTimings {
    SpinLock lock;
    ThreadTimings timings;
};

// The calling thread's record (THREAD_TIMINGS), created and registered on first use.
LockedThreadTimings& thread_timings();
// Every thread's record (GLOBAL_THREAD_TIMINGS), with its thread id.
std::vector<std::pair<std::thread::id, std::shared_ptr<LockedThreadTimings>>> global_thread_timings();

// Before a runnable runs.
void update_running_task(task_runtime::Instant spawned_at, std::source_location location);
// After it has run.
void save_task_timing();

}  // namespace lumo
