#pragma once
// The interface through which executors reach whatever runs their tasks (the operating
// system's queues, a test's deterministic queue). The runtime itself never starts a thread or
// a queue for a task: it calls these operations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <variant>

#include "task_runtime/oneshot.hpp"
#include "task_runtime/poll.hpp"
#include "task_runtime/task.hpp"

namespace task_runtime {

// Background priorities, one byte: 0 runs on a dedicated real-time thread, 1 to 3 on worker
// queues of falling urgency; values above 3 count as 3.
enum class Priority : std::uint8_t {
    RealtimeAudio = 0,
    High = 1,
    Default = 2,
    Low = 3,
};

using SessionId = std::uint16_t;

class Clock {
public:
    virtual ~Clock() = default;
    // The monotonic clock.
    virtual Instant now() const = 0;
    virtual std::chrono::system_clock::time_point utc_now() const = 0;
};

// A timer's future: completes when the delayed work behind it has run, whichever way (its
// completion was sent, or its sender was dropped).
class Timer {
public:
    explicit Timer(oneshot::Receiver<std::monostate> receiver) noexcept : receiver_(std::move(receiver)) {}
    Poll<void> poll(Context& cx) {
        if (receiver_.poll(cx).is_pending())
            return pending;
        return Ready{};
    }

private:
    oneshot::Receiver<std::monostate> receiver_;
};

// A borrowed poll function, for the one erased future a blocking wait needs.
class PollFn {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, PollFn>) && std::is_invocable_r_v<bool, F&, Context&> PollFn(
                                                                     F& function) noexcept
        : object_(&function),
    call_([](void* object, Context& cx) { return (*static_cast<F*>(object))(cx); }) {}

    // Answers whether the future completed.
    bool operator()(Context& cx) const { return call_(object_, cx); }

private:
    void* object_;
    bool (*call_)(void*, Context&);
};

// An owned, move-only callable, for the functions a scheduler runs on a thread of its own
// (std::move_only_function is not in every standard library the product is built with).
template <class Signature>
class MoveOnlyFn;

template <class R, class... Args>
class MoveOnlyFn<R(Args...)> {
public:
    MoveOnlyFn() noexcept = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFn>) && std::is_invocable_r_v<R, F&, Args...> MoveOnlyFn(
                                                                         F&& function)
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(function))) {}

    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        template <class G>
        explicit Impl(G&& g) : function(std::forward<G>(g)) {}
        R call(Args... args) override { return std::invoke(function, std::forward<Args>(args)...); }
        F function;
    };

    std::unique_ptr<Base> impl_;
};

class Scheduler;
using DedicatedFn = MoveOnlyFn<void(SessionId, std::shared_ptr<Scheduler>)>;

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Polls the future on the calling thread until it completes (true) or the timeout has
    // passed (false).
    virtual bool block(std::optional<SessionId> session, PollFn future, std::optional<Duration> timeout) = 0;
    virtual void schedule_foreground(SessionId session, Runnable runnable) = 0;
    virtual void schedule_background_with_priority(Runnable runnable, Priority priority) = 0;
    virtual void spawn_realtime(MoveOnlyFn<void()> function) = 0;
    virtual void schedule_background(Runnable runnable) = 0;
    virtual Timer timer(Duration duration, std::source_location location) = 0;
    virtual std::shared_ptr<Clock> clock() = 0;
    virtual void spawn_dedicated(DedicatedFn function) = 0;
    virtual bool is_test_scheduler() const noexcept { return false; }
};

// Starts a thread of its own that runs the function with the session and the scheduler.
void run_dedicated(SessionId session, std::shared_ptr<Scheduler> scheduler, DedicatedFn function);

}  // namespace task_runtime
