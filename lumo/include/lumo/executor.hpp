#pragma once
// The executors the platform hands to the App: the background executor, whose tasks run on
// the dispatcher's worker queues, and the foreground executor, whose tasks run on the main
// thread. Both are thin handles over one PlatformDispatcher; copies share it.
// (Spawning, timers and the scheduler that bridges to the task runtime build on these.)

#include <memory>
#include <utility>

#include "lumo/platform_dispatcher.hpp"

namespace lumo {

class BackgroundExecutor {
public:
    explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    const std::shared_ptr<PlatformDispatcher>& dispatcher() const noexcept { return dispatcher_; }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

// May only be used on the main thread.
class ForegroundExecutor {
public:
    explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    const std::shared_ptr<PlatformDispatcher>& dispatcher() const noexcept { return dispatcher_; }

private:
    std::shared_ptr<PlatformDispatcher> dispatcher_;
};

}  // namespace lumo
