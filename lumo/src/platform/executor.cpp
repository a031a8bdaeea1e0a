/*
 * Executors share a PlatformDispatcher, and each owns a PlatformScheduler built from it. The
 * background executor gives the current time and timers that it spawns as tasks. The foreground
 * executor takes a session id from its scheduler when it is constructed and bundles the two into a
 * MainThreadSchedule. log_spawn_after_quit logs an error with a stack trace when work is spawned
 * on the main thread after quit.
 */
#include "lumo/platform/executor.hpp"

#include <cstdlib>
#include <string>

#include <execinfo.h>

#include "lumo/support/log.hpp"

namespace lumo {

// scheduler_ copies the parameter before dispatcher_ moves it, so scheduler_ must be declared
// before dispatcher_.
BackgroundExecutor::BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
    : scheduler_(std::make_shared<PlatformScheduler>(dispatcher)), dispatcher_(std::move(dispatcher)) {}

Instant BackgroundExecutor::now() const { return dispatcher_->now(); }

task_runtime::Task<void> BackgroundExecutor::timer(Duration duration, std::source_location location) {
    // Durations are never negative where they come from; one that is counts as zero.
    if (duration <= Duration::zero())
        return task_runtime::Task<void>::ready();
    task_runtime::Timer timer = scheduler_->timer(duration, location);
    // The timer is spawned at default priority, so the returned task finishes when the timer
    // fires.
    return spawn_with_priority(Priority::Default, std::move(timer), location);
}

ForegroundExecutor::ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
    : scheduler_(std::make_shared<PlatformScheduler>(dispatcher)), session_id_(scheduler_->next_session_id()),
      dispatcher_(std::move(dispatcher)) {
    // The schedule is built in the body, once both the scheduler and the session id are set.
    schedule_ = std::make_shared<const MainThreadSchedule>(MainThreadSchedule{scheduler_, session_id_});
}

void log_spawn_after_quit(std::source_location caller) {
    void* frames[64];
    // At most 64 frames are captured, so deeper stacks are cut off. The capture happens even when
    // error logging is off.
    int depth = backtrace(frames, 64);
    if (!log::enabled(log::Level::Error))
        return;
    std::string message = "Can't spawn on main thread after on_app_quit\n";
    // backtrace_symbols returns one allocated block, which is released with free. If it returns
    // null, the message is logged without frames.
    if (char** symbols = backtrace_symbols(frames, depth)) {
        for (int i = 0; i < depth; ++i) {
            message += symbols[i];
            message += '\n';
        }
        std::free(symbols);
    }
    log::write(log::Level::Error, log::APP, log::APP, message, caller);
}

}  // namespace lumo
