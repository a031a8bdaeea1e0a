#pragma once
// The executors the platform hands to the App: the background executor, whose tasks run on
// the dispatcher's worker queues (or, at priority 0, on a real-time thread of their own), and
// the foreground executor, whose tasks run on the main thread. Both are thin handles over the
// task runtime with a PlatformScheduler behind them; copies share everything.
//
// Every spawn returns a task_runtime::Task: awaiting it yields the output, dropping it cancels
// the task (its future is destroyed where the task runs), `detach()` lets it run to its end.

#include <expected>
#include <memory>
#include <source_location>
#include <utility>

#include "task_runtime/channel.hpp"
#include "task_runtime/future.hpp"
#include "task_runtime/task.hpp"

#include "base/expected.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_scheduler.hpp"

namespace lumo {

class BackgroundExecutor {
public:
    explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher);

    // The dispatcher's monotonic time.
    Instant now() const;

    // Runs the future on a worker thread at the default priority. The future must be safe to
    // move to, and run on, another thread.
    template <task_runtime::Pollable F>
    task_runtime::Task<task_runtime::output_of<F>> spawn(
        F future, std::source_location location = std::source_location::current()) {
        return spawn_with_priority(Priority::Default, std::move(future), location);
    }

    template <task_runtime::Pollable F>
    task_runtime::Task<task_runtime::output_of<F>> spawn_with_priority(
        Priority priority, F future, std::source_location location = std::source_location::current());

    // Completes after the duration, once the dispatcher has run the delayed work; a zero
    // duration gives a handle that is already complete.
    task_runtime::Task<void> timer(Duration duration, std::source_location location = std::source_location::current());

    const std::shared_ptr<task_runtime::Scheduler>& scheduler() const noexcept { return scheduler_; }
    const std::shared_ptr<PlatformDispatcher>& dispatcher() const noexcept { return dispatcher_; }

private:
    std::shared_ptr<task_runtime::Scheduler> scheduler_;
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

// May only be used on the main thread.
class ForegroundExecutor {
public:
    explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher);

    // Runs the future on the main thread. It is only ever polled and destroyed there; doing
    // either elsewhere is fatal and names the spawn location.
    template <task_runtime::Pollable F>
    task_runtime::Task<task_runtime::output_of<F>> spawn(
        F future, std::source_location location = std::source_location::current());

    // Polls the future on this thread for at most the duration. Gives the output, or hands the
    // unfinished future back.
    template <task_runtime::Pollable F>
    base::Expected<task_runtime::output_of<F>, std::unique_ptr<F>> block_with_timeout(Duration timeout, F future);

    SessionId session_id() const noexcept { return session_id_; }
    const std::shared_ptr<PlatformDispatcher>& dispatcher() const noexcept { return dispatcher_; }

private:
    // Hands a runnable to the main thread while the scheduler lives, else drops it (which
    // cancels its task).
    struct MainThreadSchedule {
        std::weak_ptr<PlatformScheduler> scheduler;
        SessionId session_id;

        void operator()(Runnable runnable) const {
            if (auto alive = scheduler.lock())
                alive->dispatcher()->dispatch_on_main_thread(std::move(runnable), Priority::Default);
        }
    };

    std::shared_ptr<PlatformScheduler> scheduler_;
    std::shared_ptr<const MainThreadSchedule> schedule_;
    SessionId session_id_;
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

// For App::spawn while the App is quitting: captures a backtrace of the calling thread and
// logs, at error level under "lumo::app" with the caller's location, "Can't spawn on main
// thread after on_app_quit" followed by a line break and the backtrace. The spawn goes on.
void log_spawn_after_quit(std::source_location caller);

template <task_runtime::Pollable F>
task_runtime::Task<task_runtime::output_of<F>> BackgroundExecutor::spawn_with_priority(Priority priority, F future,
                                                                                       std::source_location location) {
    task_runtime::TaskMetadata metadata{location, now()};
    if (priority == Priority::RealtimeAudio) {
        // A real-time thread of its own, fed through a one-slot channel. The sender lives in
        // the task, so the thread ends once the task has finished and been released.
        auto [sender, receiver] = task_runtime::channel::bounded<Runnable>(1);
        scheduler_->spawn_realtime([receiver = std::move(receiver)]() mutable {
            while (auto runnable = receiver.recv_blocking())
                runnable->run();
        });
        auto [runnable, task] = task_runtime::spawn(
            std::move(future),
            [sender = std::move(sender)](Runnable scheduled) mutable {
                // Refused only when the thread is gone; the runnable is dropped then.
                (void)sender.send_blocking(std::move(scheduled));
            },
            metadata);
        runnable.schedule();
        return std::move(task);
    }
    std::weak_ptr<task_runtime::Scheduler> scheduler = scheduler_;
    auto [runnable, task] = task_runtime::spawn(
        std::move(future),
        [scheduler, priority](Runnable scheduled) {
            if (auto alive = scheduler.lock())
                alive->schedule_background_with_priority(std::move(scheduled), priority);
        },
        metadata);
    runnable.schedule();
    return std::move(task);
}

template <task_runtime::Pollable F>
task_runtime::Task<task_runtime::output_of<F>> ForegroundExecutor::spawn(F future, std::source_location location) {
    task_runtime::TaskMetadata metadata{location, dispatcher_->now()};
    auto schedule = schedule_;
    auto [runnable, task] = task_runtime::spawn_local(
        std::move(future), [schedule](Runnable scheduled) { (*schedule)(std::move(scheduled)); }, metadata);
    runnable.schedule();
    return std::move(task);
}

template <task_runtime::Pollable F>
base::Expected<task_runtime::output_of<F>, std::unique_ptr<F>> ForegroundExecutor::block_with_timeout(Duration timeout,
                                                                                                      F future) {
    using Output = task_runtime::output_of<F>;
    auto boxed = std::make_unique<F>(std::move(future));
    task_runtime::Poll<Output> slot = task_runtime::pending;
    auto poll = [&](task_runtime::Context& cx) {
        slot = boxed->poll(cx);
        return slot.is_ready();
    };
    scheduler_->block(session_id_, task_runtime::PollFn(poll), timeout);
    if (slot.is_pending())
        return std::unexpected(std::move(boxed));
    boxed.reset();
    if constexpr (std::is_void_v<Output>)
        return {};
    else
        return slot.take();
}

}  // namespace lumo
