#pragma once
// PlatformScheduler: the task runtime's scheduler interface over the platform's dispatcher.
// Every request of the executors reaches the operating system through here, and nothing sits
// in between: a runnable goes straight to a dispatcher queue.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <source_location>

#include "task_runtime/scheduler.hpp"

#include "lumo/platform/platform_dispatcher.hpp"

namespace lumo {

using task_runtime::SessionId;

// Time as the platform sees it: the dispatcher's monotonic clock, and the system's UTC clock.
class PlatformClock final : public task_runtime::Clock {
public:
    explicit PlatformClock(std::shared_ptr<PlatformDispatcher> dispatcher) noexcept
        : dispatcher_(std::move(dispatcher)) {}
    Instant now() const override { return dispatcher_->now(); }
    std::chrono::system_clock::time_point utc_now() const override { return std::chrono::system_clock::now(); }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

class PlatformScheduler final : public task_runtime::Scheduler, public std::enable_shared_from_this<PlatformScheduler> {
public:
    explicit PlatformScheduler(std::shared_ptr<PlatformDispatcher> dispatcher);

    // Polls the future on the calling thread, parking between polls; the session is not used.
    // A deadline past what the clock can represent is fatal.
    bool block(std::optional<SessionId> session, task_runtime::PollFn future, std::optional<Duration> timeout) override;
    void schedule_foreground(SessionId session, Runnable runnable) override;
    void schedule_background_with_priority(Runnable runnable, Priority priority) override;
    void spawn_realtime(task_runtime::MoveOnlyFn<void()> function) override;
    void schedule_background(Runnable runnable) override;
    // Completes once the dispatcher has run a runnable handed to `dispatch_after`.
    task_runtime::Timer timer(Duration duration, std::source_location location) override;
    std::shared_ptr<task_runtime::Clock> clock() override;
    void spawn_dedicated(task_runtime::DedicatedFn function) override;

    // 0, 1, 2 … in turn, wrapping.
    SessionId next_session_id() noexcept;
    const std::shared_ptr<PlatformDispatcher>& dispatcher() const noexcept { return dispatcher_; }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
    std::shared_ptr<PlatformClock> clock_;
    std::atomic<SessionId> next_session_id_{0};
};

}  // namespace lumo
