/*
 * Turns the framework's runnables into Grand Central Dispatch work items: background tasks go to a
 * global queue chosen by priority, main-thread tasks go to the main queue, and delayed tasks go to
 * the high-priority queue. Each runnable crosses into GCD as a raw pointer and is rebuilt and run
 * by the trampoline, which also records task timing around it. It also starts detached real-time
 * threads, raising their priority with Mach thread policies derived from the machine's timebase.
 * It opens App Nap activities that last as long as the returned guard.
 */
#include "lumo_macos/dispatcher.hpp"

#include <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/profiler.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "system_classes.hpp"

namespace lumo_macos {

namespace {

constexpr std::string_view NULL_QUEUE_MESSAGE = "function was marked as returning non-null, but actually returned NULL";

// GCD's context is the runnable's raw pointer, owned by the trampoline from here on. Entered
// from C: a failure inside the task stops the process (noexcept) rather than unwinding into GCD.
void trampoline(void* context) noexcept {
    // Ownership comes back from the pointer here, so each context must reach the trampoline
    // exactly once.
    lumo::Runnable runnable = lumo::Runnable::from_raw(context);
    const task_runtime::TaskMetadata& metadata = runnable.metadata();
    // Timing is recorded before the task runs and saved after it returns, so the saved timing
    // covers only this runnable.
    lumo::update_running_task(metadata.spawned_at, metadata.location);
    runnable.run();
    lumo::save_task_timing();
}

// Nothing is boxed: a tick's timer and its wake reach GCD without an allocation.
void* into_context(lumo::Runnable runnable) { return runnable.into_raw(); }

dispatch_queue_t global_queue(long priority) {
    dispatch_queue_t queue = dispatch_get_global_queue(priority, 0);
    if (!queue)
        lumo::fatal(NULL_QUEUE_MESSAGE);
    return queue;
}

// The real-time thread's start: the callback is owned here and run once.
void* realtime_thread(void* context) noexcept {
    std::unique_ptr<lumo::UniqueFunction<void()>> function(static_cast<lumo::UniqueFunction<void()>*>(context));
    // A failure to raise the priority is logged, and the callback still runs at normal priority.
    if (auto applied = set_audio_thread_priority(); !applied)
        lumo::log::error(lumo::log::PLATFORM, "{}", applied.error().message());
    (*function)();
    return nullptr;
}

}  // namespace

long global_queue_priority(lumo::Priority priority) {
    // Priority 0 stops the process with the real-time message. 1 maps to GCD's high queue, 2 to
    // its default queue, and any other value to its low queue.
    switch (static_cast<std::uint8_t>(priority)) {
        case 0:
            lumo::fatal(lumo::REALTIME_DISPATCH_MESSAGE);
        case 1:
            return DISPATCH_QUEUE_PRIORITY_HIGH;
        case 2:
            return DISPATCH_QUEUE_PRIORITY_DEFAULT;
        default:
            return DISPATCH_QUEUE_PRIORITY_LOW;
    }
}

AudioTimeConstraint audio_time_constraint(std::uint32_t numer, std::uint32_t denom) {
    // Ticks per millisecond; the period is 2.9 ms, computing 75 % and constrained to 85 % of it.
    float ticks_per_ms = static_cast<float>(denom) / static_cast<float>(numer) * 1'000'000.0f;
    // For a timebase of numer 125 and denom 3, ticks_per_ms is 3/125 × 1,000,000 = 24,000. That
    // gives a period of 69,600, a computation of 52,200 and a constraint of 59,160 ticks. With
    // numer and denom both 1 the period is 2,900,000.
    return {static_cast<std::uint32_t>(ticks_per_ms * 2.9f), static_cast<std::uint32_t>(ticks_per_ms * 2.1750002f),
            static_cast<std::uint32_t>(ticks_per_ms * 2.4650002f)};
}

lumo::Result<void> set_audio_thread_priority() {
    // Every policy below applies to the calling thread, so this must run on the thread that needs
    // the priority.
    thread_act_t thread = pthread_mach_thread_np(pthread_self());

    thread_extended_policy_data_t extended{0};
    // The steps are applied in order, and the first failing one returns its error, leaving any
    // earlier policies in place.
    if (thread_policy_set(thread, THREAD_EXTENDED_POLICY, reinterpret_cast<thread_policy_t>(&extended),
                          THREAD_EXTENDED_POLICY_COUNT) != KERN_SUCCESS)
        return lumo::fail("failed to set thread extended policy");

    thread_precedence_policy_data_t precedence{63};
    if (thread_policy_set(thread, THREAD_PRECEDENCE_POLICY, reinterpret_cast<thread_policy_t>(&precedence),
                          THREAD_PRECEDENCE_POLICY_COUNT) != KERN_SUCCESS)
        return lumo::fail("failed to set thread precedence policy");

    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    AudioTimeConstraint times = audio_time_constraint(timebase.numer, timebase.denom);
    // The final zero is the preemptible field.
    thread_time_constraint_policy_data_t constraint{times.period, times.computation, times.constraint, 0};
    if (thread_policy_set(thread, THREAD_TIME_CONSTRAINT_POLICY, reinterpret_cast<thread_policy_t>(&constraint),
                          THREAD_TIME_CONSTRAINT_POLICY_COUNT) != KERN_SUCCESS)
        return lumo::fail("failed to set thread time constraint policy");
    return {};
}

// The header spells the options without Foundation's names.
static_assert(APP_NAP_ACTIVITY_OPTIONS == NSActivityUserInitiatedAllowingIdleSystemSleep);

lumo::Guard MacActivity::begin(std::string_view reason, std::uint64_t options) {
    AutoreleasePool pool;
    id info = class_send<id>(ns_process_info_class.get(), "processInfo");
    id reason_string = ns_string(reason);
    id token = msg_send<id>(info, "beginActivityWithOptions:reason:", options, reason_string);
    // The token is autoreleased into the pool that drains when this function returns. The retain
    // keeps it alive for the guard, which ends the activity and then releases the token.
    msg_send<id>(token, "retain");
    return lumo::Guard([info, token] {
        msg_send(info, "endActivity:", token);
        msg_send(token, "release");
    });
}

bool MacDispatcher::is_main_thread() {
    // The class is looked up once and cached for later calls.
    static CachedClass thread_class("NSThread");
    return class_send<BOOL>(thread_class.get(), "isMainThread");
}

void MacDispatcher::dispatch(lumo::Runnable runnable, lumo::Priority priority) {
    dispatch_queue_t queue = global_queue(global_queue_priority(priority));
    dispatch_retain(queue);
    dispatch_async_f(queue, into_context(std::move(runnable)), trampoline);
    dispatch_release(queue);
}

void MacDispatcher::dispatch_on_main_thread(lumo::Runnable runnable, lumo::Priority) {
    // The priority is ignored: every main-thread task goes through the one serial main queue in
    // the order it was queued.
    dispatch_async_f(dispatch_get_main_queue(), into_context(std::move(runnable)), trampoline);
}

void MacDispatcher::dispatch_after(lumo::Duration delay, lumo::Runnable runnable) {
    dispatch_queue_t queue = global_queue(DISPATCH_QUEUE_PRIORITY_HIGH);
    // The deadline offset is the whole seconds times 1,000,000,000 plus the count of whatever the
    // seconds leave over.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    auto nanoseconds = (delay - seconds).count();
    dispatch_time_t deadline =
        dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(seconds.count()) * 1'000'000'000 + nanoseconds);
    // Delayed tasks always run on the high-priority global queue, never on the main thread.
    dispatch_after_f(deadline, queue, into_context(std::move(runnable)), trampoline);
}

void MacDispatcher::dispatch_on_main_thread_when_idle(lumo::Runnable runnable) {
    // Queued like any main-thread task at default priority; nothing waits for the main thread to
    // go idle.
    dispatch_on_main_thread(std::move(runnable), lumo::Priority::Default);
}

void MacDispatcher::spawn_realtime(lumo::UniqueFunction<void()> function) {
    // The callback moves to the heap because its pointer is the thread's only argument. The new
    // thread takes ownership, so it is deleted here only when the thread was never created.
    auto* owned = new lumo::UniqueFunction<void()>(std::move(function));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, realtime_thread, owned) != 0) {
        delete owned;
        lumo::fatal("failed to spawn thread");
    }
    pthread_detach(thread);  // the join handle is dropped at once
}

lumo::Instant MacDispatcher::now() { return std::chrono::steady_clock::now(); }

lumo::Guard MacDispatcher::increase_timer_resolution() {
    // The guard does nothing when dropped; no timer setting is changed.
    return lumo::Guard([] {});
}

lumo::Guard MacDispatcher::prevent_app_nap() { return MacActivity::begin(APP_NAP_REASON, APP_NAP_ACTIVITY_OPTIONS); }

}  // namespace lumo_macos
