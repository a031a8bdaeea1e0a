#pragma once
// PlatformDispatcher: threads and queues. Every task the executors run reaches the operating
// system through it: worker queues by priority, the main thread's queue, delayed work, and
// real-time threads. Shared by an atomically counted pointer and called from any thread.

#include <chrono>
#include <optional>
#include <string_view>

#include "task_runtime/scheduler.hpp"
#include "task_runtime/task.hpp"

#include "lumo/support/guard.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

using task_runtime::Duration;
using task_runtime::Instant;
using task_runtime::Priority;
using task_runtime::Runnable;

// The fatal message of a dispatcher handed a real-time task.
inline constexpr std::string_view REALTIME_DISPATCH_MESSAGE =
    "RealtimeAudio priority should use spawn_realtime, not dispatch";

class PlatformDispatcher {
public:
    virtual ~PlatformDispatcher() = default;

    // Whether the caller runs on the main thread.
    virtual bool is_main_thread() = 0;
    // Runs the task on a worker thread; High, Default and Low select queues of falling
    // urgency. RealtimeAudio is refused with the fatal REALTIME_DISPATCH_MESSAGE.
    virtual void dispatch(Runnable runnable, Priority priority) = 0;
    // Queues the task for the main thread's event loop.
    virtual void dispatch_on_main_thread(Runnable runnable, Priority priority) = 0;
    // Runs the task on a worker thread of high priority once the delay has passed.
    virtual void dispatch_after(Duration delay, Runnable runnable) = 0;
    // Default: as dispatch_on_main_thread.
    virtual void dispatch_on_main_thread_when_idle(Runnable runnable) {
        dispatch_on_main_thread(std::move(runnable), Priority::Default);
    }
    // Default: no estimate.
    virtual std::optional<Duration> idle_time_remaining() { return std::nullopt; }
    // Runs the function on a thread of its own with real-time scheduling.
    virtual void spawn_realtime(UniqueFunction<void()> function) = 0;
    // The monotonic clock. Default: the system's.
    virtual Instant now() { return std::chrono::steady_clock::now(); }
    // Default: a guard that does nothing.
    virtual Guard increase_timer_resolution() { return Guard(); }
    // Keeps the system from throttling the process while the guard lives.
    virtual Guard prevent_app_nap() = 0;
};

}  // namespace lumo
