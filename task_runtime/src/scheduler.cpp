/*
 * Runs a function on its own detached thread, which owns the moved-in scheduler pointer and
 * function until it returns.
 */
#include "task_runtime/scheduler.hpp"

#include <thread>

namespace task_runtime {

void run_dedicated(SessionId session, std::shared_ptr<Scheduler> scheduler, DedicatedFn function) {
    std::thread([session, scheduler = std::move(scheduler), function = std::move(function)]() mutable {
        function(session, std::move(scheduler));
    }).detach();
}

}  // namespace task_runtime
