/*
 * Connects the task runtime's scheduling calls to a platform dispatcher. Foreground work goes to
 * the main thread, background and realtime work to the dispatcher, and a timer becomes a task that
 * the dispatcher runs after a delay. block polls a future on the calling thread, parks between
 * polls, and raises the dispatcher's timer resolution only while it waits on a deadline. clock_ is
 * built from dispatcher_, so dispatcher_ must be declared first, since members initialize in
 * declaration order.
 */
#include "lumo/platform/platform_scheduler.hpp"

#include <variant>

#include "task_runtime/parker.hpp"

#include "lumo/support/fatal.hpp"

namespace lumo {

namespace {

// The future of a timer's task: sends the completion when the delayed runnable polls it.
struct SendCompletion {
    task_runtime::oneshot::Sender<std::monostate> sender;

    // Sends once and finishes at once; the result of send is discarded, so the task is Ready
    // either way.
    task_runtime::Poll<void> poll(task_runtime::Context&) {
        (void)sender.send(std::monostate{});
        return task_runtime::Ready{};
    }
};

}  // namespace

PlatformScheduler::PlatformScheduler(std::shared_ptr<PlatformDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), clock_(std::make_shared<PlatformClock>(dispatcher_)) {}

bool PlatformScheduler::block(std::optional<SessionId>, task_runtime::PollFn future, std::optional<Duration> timeout) {
    using Clock = std::chrono::steady_clock;
    std::optional<Instant> deadline;
    if (timeout) {
        Instant now = Clock::now();
        // Compared against the room left above now, so the addition below cannot overflow; for
        // example, a timeout near Duration's maximum is fatal instead of wrapping.
        if (*timeout > Instant::max() - now)
            fatal("overflow when adding duration to instant");
        deadline = now + *timeout;
    }

    task_runtime::Parker parker;
    task_runtime::Waker waker = parker.waker();
    task_runtime::Context cx(waker);
    // One poll before any parking, so a future that is already ready returns without waiting.
    if (future(cx))
        return true;
    if (!deadline) {
        for (;;) {
            // With no deadline, every wake, including a spurious one, leads to another poll.
            parker.park();
            if (future(cx))
                return true;
        }
    }
    for (;;) {
        bool woken;
        {
            // The guard lives only for the park, so the higher resolution ends before the future
            // is polled.
            Guard resolution = dispatcher_->increase_timer_resolution();
            woken = parker.park_until(*deadline);
        }
        // A wake after the deadline still polls once; if that poll is pending, the next park_until
        // has a past deadline, returns not woken, and this returns false.
        if (!woken && Clock::now() >= *deadline)
            return false;
        if (future(cx))
            return true;
    }
}

void PlatformScheduler::schedule_foreground(SessionId, Runnable runnable) {
    dispatcher_->dispatch_on_main_thread(std::move(runnable), Priority::Default);
}

void PlatformScheduler::schedule_background_with_priority(Runnable runnable, Priority priority) {
    dispatcher_->dispatch(std::move(runnable), priority);
}

void PlatformScheduler::spawn_realtime(task_runtime::MoveOnlyFn<void()> function) {
    dispatcher_->spawn_realtime(std::move(function));
}

void PlatformScheduler::schedule_background(Runnable runnable) {
    dispatcher_->dispatch(std::move(runnable), Priority::Default);
}

task_runtime::Timer PlatformScheduler::timer(Duration duration, std::source_location location) {
    auto [sender, receiver] = task_runtime::oneshot::channel<std::monostate>();
    auto dispatcher = dispatcher_;
    // The schedule function delays each scheduling by duration, so the schedule() below runs
    // SendCompletion only after the delay.
    auto [runnable, task] = task_runtime::spawn(
        SendCompletion{std::move(sender)},
        [dispatcher, duration](Runnable delayed) { dispatcher->dispatch_after(duration, std::move(delayed)); },
        task_runtime::TaskMetadata{location, dispatcher_->now()});
    runnable.schedule();
    // The handle goes at once: when the delayed runnable runs, it either sends the completion
    // or, the task being cancelled, drops the sender. Both complete the receiver.
    { auto dropped = std::move(task); }
    return task_runtime::Timer(std::move(receiver));
}

std::shared_ptr<task_runtime::Clock> PlatformScheduler::clock() { return clock_; }

void PlatformScheduler::spawn_dedicated(task_runtime::DedicatedFn function) {
    // Each dedicated run gets a new session id; shared_from_this needs this scheduler to be owned
    // by a shared_ptr.
    task_runtime::run_dedicated(next_session_id(), shared_from_this(), std::move(function));
}

SessionId PlatformScheduler::next_session_id() noexcept {
    // Relaxed order is enough because only distinct values are needed.
    return next_session_id_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lumo
