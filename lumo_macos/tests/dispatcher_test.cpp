// MacDispatcher over the Dispatch stand-in: queues by priority, the main queue's order, delayed
// work on the virtual clock, the real-time thread's policies and the app-nap activity.
#include "lumo_macos/dispatcher.hpp"

#include <CoreVideo/CoreVideo.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <mach/mach.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lumo_macos/objc_classes.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/mach.hpp"
#include "macos_services/testing/process_info.hpp"
#include "task_runtime/future.hpp"

namespace {

using lumo::Priority;
using lumo::Runnable;
using lumo_macos::MacDispatcher;
using macos_services::testing::HeldGlobalQueues;
using macos_services::testing::run_main_queue;
using macos_services::testing::VirtualClock;
using namespace std::chrono_literals;

// A runnable that appends its name and the label of the queue it runs on.
Runnable recorder(std::vector<std::string>* log, std::string name) {
    // The schedule function does nothing, so the coroutine runs only when the returned runnable is
    // executed by whichever queue the dispatcher gives it to.
    auto [runnable, task] = task_runtime::spawn(
        [](std::vector<std::string>* out, std::string what) -> task_runtime::Future<void> {
            out->push_back(what + "@" + dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
            co_return;
        }(log, std::move(name)),
        [](Runnable) {}, task_runtime::TaskMetadata{});
    task.detach();
    return std::move(runnable);
}

struct PriorityCase {
    std::uint8_t priority;
    const char* queue;
};

TEST(MacDispatcher, EachPriorityGoesToItsGlobalQueue) {
    // Values 1 to 3 map to three separate global queues. 200, past them, lands on the utility
    // queue like 3.
    const PriorityCase cases[] = {
        {1, "com.apple.root.user-initiated-qos"},
        {2, "com.apple.root.default-qos"},
        {3, "com.apple.root.utility-qos"},
        {200, "com.apple.root.utility-qos"},
    };
    MacDispatcher dispatcher;
    for (const auto& c : cases) {
        std::vector<std::string> log;
        // A fresh hold per case, so each log sees only that case's task.
        HeldGlobalQueues held;
        dispatcher.dispatch(recorder(&log, "task"), static_cast<Priority>(c.priority));
        held.run();
        EXPECT_EQ(log, std::vector<std::string>{std::string("task@") + c.queue}) << int(c.priority);
    }
}

// Across queues, the higher priority runs first. Within one queue, submission order is kept
// ("default 1" before "default 2").
TEST(MacDispatcher, HigherPrioritiesRunFirstAndEqualOnesInOrder) {
    MacDispatcher dispatcher;
    std::vector<std::string> log;
    {
        HeldGlobalQueues held;
        dispatcher.dispatch(recorder(&log, "low"), Priority::Low);
        dispatcher.dispatch(recorder(&log, "default 1"), Priority::Default);
        dispatcher.dispatch(recorder(&log, "high"), Priority::High);
        dispatcher.dispatch(recorder(&log, "default 2"), Priority::Default);
        held.run();
    }
    EXPECT_EQ(
        log, (std::vector<std::string>{"high@com.apple.root.user-initiated-qos", "default 1@com.apple.root.default-qos",
                                       "default 2@com.apple.root.default-qos", "low@com.apple.root.utility-qos"}));
}

TEST(MacDispatcher, MainThreadWorkRunsOnTheMainQueueInSubmissionOrder) {
    MacDispatcher dispatcher;
    std::vector<std::string> log;
    // Main-thread work ignores priority: Low submitted before High still runs first, and the idle
    // variant takes its place in between.
    dispatcher.dispatch_on_main_thread(recorder(&log, "a"), Priority::Low);
    dispatcher.dispatch_on_main_thread_when_idle(recorder(&log, "b"));
    dispatcher.dispatch_on_main_thread(recorder(&log, "c"), Priority::High);
    // run_main_queue answers how many blocks it ran.
    EXPECT_EQ(run_main_queue(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a@com.apple.main-thread", "b@com.apple.main-thread",
                                             "c@com.apple.main-thread"}));
    // The test body runs on the thread the dispatcher treats as main.
    EXPECT_TRUE(dispatcher.is_main_thread());
}

// Delayed work takes no priority and always lands on the user-initiated queue.
TEST(MacDispatcher, DelayedWorkWaitsForTheClockThenGoesToTheHighQueue) {
    MacDispatcher dispatcher;
    VirtualClock clock;
    HeldGlobalQueues held;
    std::vector<std::string> log;
    dispatcher.dispatch_after(2s + 5ms, recorder(&log, "later"));
    dispatcher.dispatch_after(0ns, recorder(&log, "zero"));
    dispatcher.dispatch_after(1ms, recorder(&log, "soon"));
    EXPECT_EQ(held.pending(), 0u);  // a zero delay still goes through the timer
    // Advancing by 0 fires only the zero delay. Then, at 2.004 s, the 1 ms item is due but the
    // 2.005 s one is not; one more millisecond releases it.
    clock.advance(0ns);
    EXPECT_EQ(held.run(), 1u);
    clock.advance(2s + 4ms);
    EXPECT_EQ(held.run(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(held.run(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"zero@com.apple.root.user-initiated-qos",
                                             "soon@com.apple.root.user-initiated-qos",
                                             "later@com.apple.root.user-initiated-qos"}));
}

// A display link's callback hands a task to the main thread through the dispatcher.
struct LinkPost {
    MacDispatcher* dispatcher;
    std::vector<std::string>* log;
    // Atomic because the link thread writes it and the test thread reads it.
    std::atomic<bool> posted_off_main{false};
};

CVReturn post_from_link(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags, CVOptionFlags*,
                        void* info) {
    auto* post = static_cast<LinkPost*>(info);
    // The callback runs on the link's thread, so is_main_thread must answer false there.
    post->posted_off_main = !post->dispatcher->is_main_thread();
    post->dispatcher->dispatch_on_main_thread(recorder(post->log, "from link"), Priority::Default);
    return kCVReturnSuccess;
}

TEST(MacDispatcher, ATaskPostedFromADisplayLinkThreadReachesTheMainQueue) {
    // With manual links, ticks come only from tick_display. The assertions after it assume the
    // callback has already run by the time tick_display returns.
    macos_services::testing::ManualDisplayLinks manual;
    MacDispatcher dispatcher;
    std::vector<std::string> log;
    LinkPost post{&dispatcher, &log};
    CVDisplayLinkRef link = nullptr;
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkSetOutputCallback(link, post_from_link, &post), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
    macos_services::testing::tick_display(CVDisplayLinkGetCurrentCGDisplay(link));
    CVDisplayLinkStop(link);
    CVDisplayLinkRelease(link);
    EXPECT_TRUE(post.posted_off_main.load());
    // Stopping and releasing the link does not cancel a task already queued, so exactly one runs.
    EXPECT_EQ(run_main_queue(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"from link@com.apple.main-thread"});
}

TEST(MacDispatcher, TheRealtimeThreadAsksForTheAudioPoliciesThenRuns) {
    // A timebase of 1/1 makes one tick one nanosecond, so the time-constraint words equal
    // audio_time_constraint(1, 1).
    macos_services::testing::set_timebase(1, 1);
    MacDispatcher dispatcher;
    std::atomic<mach_port_t> port{0};
    std::atomic<bool> on_main{true};
    dispatcher.spawn_realtime([&] {
        on_main = dispatcher.is_main_thread();
        port = pthread_mach_thread_np(pthread_self());
        port.notify_all();
    });
    // Blocks until the new thread stores a nonzero port.
    port.wait(0);
    EXPECT_FALSE(on_main.load());
    // Policies are recorded per thread in the order applied. The time-constraint words are period,
    // computation, constraint and preemptible: a 2.9 ms period, computation at 75% of it
    // (2'175'000) and constraint at 85% (2'465'000).
    auto policies = macos_services::testing::thread_policies(port.load());
    ASSERT_EQ(policies.size(), 3u);
    EXPECT_EQ(policies[0].flavor, THREAD_EXTENDED_POLICY);
    EXPECT_EQ(policies[0].words, std::vector<integer_t>{0});
    EXPECT_EQ(policies[1].flavor, THREAD_PRECEDENCE_POLICY);
    EXPECT_EQ(policies[1].words, std::vector<integer_t>{63});
    EXPECT_EQ(policies[2].flavor, THREAD_TIME_CONSTRAINT_POLICY);
    EXPECT_EQ(policies[2].words, (std::vector<integer_t>{2'900'000, 2'175'000, 2'465'000, 0}));
}

TEST(MacDispatcher, AudioTimeConstraintFollowsTheTimebase) {
    auto ns = lumo_macos::audio_time_constraint(1, 1);
    EXPECT_EQ(ns.period, 2'900'000u);
    EXPECT_EQ(ns.computation, 2'175'000u);
    EXPECT_EQ(ns.constraint, 2'465'000u);
    // The nanosecond values are scaled by denom/numer. For example, 2'900'000 × 3 / 125 = 69'600
    // ticks, and likewise 52'200 and 59'160. The tolerance of 1 allows for rounding.
    auto arm = lumo_macos::audio_time_constraint(125, 3);
    EXPECT_NEAR(arm.period, 69'600, 1);
    EXPECT_NEAR(arm.computation, 52'200, 1);
    EXPECT_NEAR(arm.constraint, 59'160, 1);
}

// The policies are applied in a fixed order. A failure stops at its own step, leaving only the
// earlier ones recorded (0, 1 or 2), and later steps are never tried.
TEST(MacDispatcher, APolicyFailureStopsTheSequenceWithItsMessage) {
    struct Case {
        thread_policy_flavor_t failing;
        const char* message;
        std::size_t applied_before;
    };
    const Case cases[] = {
        {THREAD_EXTENDED_POLICY, "failed to set thread extended policy", 0},
        {THREAD_PRECEDENCE_POLICY, "failed to set thread precedence policy", 1},
        {THREAD_TIME_CONSTRAINT_POLICY, "failed to set thread time constraint policy", 2},
    };
    for (const auto& c : cases) {
        macos_services::testing::fail_thread_policy(std::pair{c.failing, KERN_FAILURE});
        // Each case runs on a new thread, so its recorded policies start empty. The ASSERT only
        // leaves the lambda.
        std::thread([&] {
            auto result = lumo_macos::set_audio_thread_priority();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.message);
            EXPECT_EQ(macos_services::testing::thread_policies(pthread_mach_thread_np(pthread_self())).size(),
                      c.applied_before);
        }).join();
    }
    // Clears the injected failure so later tests set policies normally.
    macos_services::testing::fail_thread_policy(std::nullopt);
}

TEST(MacDispatcher, PreventAppNapHoldsAnActivityUntilTheGuardGoes) {
    MacDispatcher dispatcher;
    std::size_t before = macos_services::testing::held_activities().size();
    {
        // One activity is held for as long as the guard lives, with the options and reason checked
        // as given.
        lumo::Guard guard = dispatcher.prevent_app_nap();
        auto held = macos_services::testing::held_activities();
        ASSERT_EQ(held.size(), before + 1);
        EXPECT_EQ(held.back().options, 0xEFFFFFu);
        EXPECT_EQ(held.back().reason, lumo_macos::APP_NAP_REASON);
    }  // dropped without being called
    EXPECT_EQ(macos_services::testing::held_activities().size(), before);
    lumo::Guard called = dispatcher.prevent_app_nap();
    // Resetting releases the activity, just as dropping the guard did.
    called.reset();
    EXPECT_EQ(macos_services::testing::held_activities().size(), before);
}

TEST(MacDispatcherDeathTest, RealtimePriorityIsRefused) {
    // The dispatcher is built inside the lambda so that it exists in the death test's child
    // process.
    auto refuse = [] {
        MacDispatcher dispatcher;
        std::vector<std::string> log;
        dispatcher.dispatch(recorder(&log, "x"), Priority::RealtimeAudio);
    };
    EXPECT_DEATH(refuse(), "RealtimeAudio priority should use spawn_realtime, not dispatch");
}

TEST(MacDispatcherDeathTest, AMissingClassIsFatalWithItsName) {
    EXPECT_DEATH(lumo_macos::require_class("NSNoSuchClass"), "Class with name NSNoSuchClass could not be found");
}

}  // namespace
