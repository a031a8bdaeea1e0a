// Dispatch on real threads: the main queue's order, the global queues' priorities, timers on
// the virtual clock, data-add sources that coalesce merges, and process-exit sources.
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos_services/testing/dispatch.hpp"

extern char** environ;

namespace {

using macos_services::testing::HeldGlobalQueues;
using macos_services::testing::run_main_queue;
using macos_services::testing::VirtualClock;
using namespace std::chrono_literals;

struct Log {
    std::vector<std::string> entries;
};

struct Entry {
    Log* log;
    std::string name;
};

// Records its name and the label of the queue it ran on.
void record(void* context) {
    auto* entry = static_cast<Entry*>(context);
    entry->log->entries.push_back(entry->name + "@" + dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
}

TEST(DispatchMainQueue, RunsInSubmissionOrderIncludingWorkQueuedWhileRunning) {
    // What earlier tests left there (an X display's late events) is not this test's to count.
    run_main_queue();
    Log log;
    Entry a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
    struct Chain {
        Entry* then;
        Log* log;
    } chain{&c, &log};
    dispatch_async_f(dispatch_get_main_queue(), &a, record);
    dispatch_async_f(dispatch_get_main_queue(), &chain, [](void* context) {
        auto* ch = static_cast<Chain*>(context);
        ch->log->entries.push_back("chain");
        dispatch_async_f(dispatch_get_main_queue(), ch->then, record);
    });
    dispatch_async_f(dispatch_get_main_queue(), &b, record);
    EXPECT_EQ(run_main_queue(), 4u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"a@com.apple.main-thread", "chain", "b@com.apple.main-thread",
                                                     "c@com.apple.main-thread"}));
}

TEST(DispatchMainQueue, WorkFromAnotherThreadArrives) {
    Log log;
    Entry e{&log, "from worker"};
    struct Hop {
        Entry* entry;
    } hop{&e};
    dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &hop, [](void* context) {
        dispatch_async_f(dispatch_get_main_queue(), static_cast<Hop*>(context)->entry, record);
    });
    EXPECT_EQ(run_main_queue(10s), 1u);
    EXPECT_EQ(log.entries, std::vector<std::string>{"from worker@com.apple.main-thread"});
}

TEST(DispatchGlobalQueues, HeldWorkRunsHighestPriorityFirstThenInOrder) {
    Log log;
    Entry low{&log, "low"}, bg{&log, "bg"}, def1{&log, "def1"}, high{&log, "high"}, def2{&log, "def2"};
    {
        HeldGlobalQueues held;
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), &low, record);
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), &bg, record);
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &def1, record);
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), &high, record);
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &def2, record);
        EXPECT_EQ(held.pending(), 5u);
        EXPECT_EQ(held.run(), 5u);
    }
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"high@com.apple.root.user-initiated-qos", "def1@com.apple.root.default-qos",
                                        "def2@com.apple.root.default-qos", "low@com.apple.root.utility-qos",
                                        "bg@com.apple.root.background-qos"}));
}

// More tasks than cores block (on a lock, as a task waiting for I/O would): each blocked worker
// is replaced, so every one of them starts, and a high-priority task still runs before any is
// let go.
void expect_blocked_workers_replaced(bool queued_while_held) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned started = 0;
        unsigned finished = 0;
        bool gate_open = false;
        bool high_ran = false;
        unsigned started_when_high_ran = 0;
    } shared;
    const unsigned blockers = std::thread::hardware_concurrency() + 2;
    // A margin for a machine far slower than any we run on; the test waits only on failure.
    constexpr auto MARGIN = 30s;

    auto blocker = [](void* context) {
        auto* s = static_cast<Shared*>(context);
        std::unique_lock lock(s->mutex);
        ++s->started;
        s->changed.notify_all();
        s->changed.wait(lock, [&] { return s->gate_open; });
        ++s->finished;
        s->changed.notify_all();
    };
    {
        std::optional<HeldGlobalQueues> held;
        if (queued_while_held)
            held.emplace();
        for (unsigned i = 0; i < blockers; ++i)
            dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), &shared, blocker);
    }
    {
        std::unique_lock lock(shared.mutex);
        EXPECT_TRUE(shared.changed.wait_for(lock, MARGIN, [&] { return shared.started == blockers; }))
            << shared.started << " of " << blockers << " blocking tasks started";
    }

    dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), &shared, [](void* context) {
        auto* s = static_cast<Shared*>(context);
        std::lock_guard lock(s->mutex);
        s->high_ran = true;
        s->started_when_high_ran = s->started;
        s->changed.notify_all();
    });
    std::unique_lock lock(shared.mutex);
    EXPECT_TRUE(shared.changed.wait_for(lock, MARGIN, [&] { return shared.high_ran; }))
        << "the high-priority task waited behind blocked workers";
    EXPECT_EQ(shared.finished, 0u);

    shared.gate_open = true;
    shared.changed.notify_all();
    EXPECT_TRUE(shared.changed.wait_for(lock, MARGIN, [&] { return shared.finished == blockers && shared.high_ran; }));
}

// Every item arrives while workers are idle, so no enqueue starts a worker or finds the monitor
// needed: the workers that take the first items block, and the rest must still start.
TEST(DispatchGlobalQueues, BlockedWorkersAreReplacedWhenAllWorkArrivedWhileWorkersWereIdle) {
    // Leave idle workers behind.
    std::atomic<bool> ran{false};
    dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &ran,
                     [](void* context) { static_cast<std::atomic<bool>*>(context)->store(true); });
    while (!ran.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(10ms);  // most likely idle by then; the test holds either way
    expect_blocked_workers_replaced(true);
}

TEST(DispatchGlobalQueues, BlockedWorkersAreReplacedAndHighPriorityWorkStillRuns) {
    expect_blocked_workers_replaced(false);
}

TEST(DispatchGlobalQueues, UnknownPriorityOrFlagsHaveNoQueue) {
    EXPECT_EQ(dispatch_get_global_queue(7, 0), nullptr);
    EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
}

TEST(DispatchTimers, FireWhenTheVirtualClockReachesThemEarliestFirst) {
    VirtualClock clock;
    Log log;
    Entry late{&log, "late"}, early{&log, "early"}, same{&log, "same"}, now{&log, "now"};
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 20'000'000), dispatch_get_main_queue(), &late, record);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 10'000'000), dispatch_get_main_queue(), &early, record);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 10'000'000), dispatch_get_main_queue(), &same, record);
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 0), dispatch_get_main_queue(), &now, record);

    EXPECT_EQ(run_main_queue(), 0u);  // nothing is due until the clock moves, not even "now"
    clock.advance(0ns);
    EXPECT_EQ(run_main_queue(), 1u);
    clock.advance(9'999'999ns);
    EXPECT_EQ(run_main_queue(), 0u);
    clock.advance(1ns);
    EXPECT_EQ(run_main_queue(), 2u);
    clock.advance(1s);
    EXPECT_EQ(run_main_queue(), 1u);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"now@com.apple.main-thread", "early@com.apple.main-thread",
                                                     "same@com.apple.main-thread", "late@com.apple.main-thread"}));
}

TEST(DispatchTimers, DispatchTimeSaturates) {
    VirtualClock clock(5s);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, 7), 5'000'000'007u);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -1), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(100, INT64_MAX), 100ull + static_cast<uint64_t>(INT64_MAX));
    EXPECT_EQ(dispatch_time(~0ull - 1, INT64_MAX), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(100, -1000), 1u);
}

struct SourceProbe {
    dispatch_source_t source = nullptr;
    std::vector<uintptr_t> deliveries;
    int cancelled = 0;
};

void on_event(void* context) {
    auto* probe = static_cast<SourceProbe*>(context);
    probe->deliveries.push_back(dispatch_source_get_data(probe->source));
}

TEST(DispatchDataAddSource, CoalescesMergesUntilItsHandlerRuns) {
    SourceProbe probe;
    probe.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, dispatch_get_main_queue());
    dispatch_set_context(probe.source, &probe);
    dispatch_source_set_event_handler_f(probe.source, on_event);

    dispatch_source_merge_data(probe.source, 1);  // suspended at creation: held back
    EXPECT_EQ(run_main_queue(), 0u);
    dispatch_resume(probe.source);
    dispatch_source_merge_data(probe.source, 2);
    dispatch_source_merge_data(probe.source, 4);
    EXPECT_EQ(run_main_queue(), 1u);
    dispatch_source_merge_data(probe.source, 1);
    EXPECT_EQ(run_main_queue(), 1u);
    EXPECT_EQ(probe.deliveries, (std::vector<uintptr_t>{7, 1}));

    dispatch_source_set_cancel_handler_f(probe.source,
                                         [](void* context) { ++static_cast<SourceProbe*>(context)->cancelled; });
    dispatch_source_merge_data(probe.source, 1);
    dispatch_source_cancel(probe.source);
    dispatch_source_merge_data(probe.source, 1);
    run_main_queue();
    EXPECT_EQ(probe.deliveries.size(), 2u);  // merged before the cancel, never delivered
    EXPECT_EQ(probe.cancelled, 1);
    EXPECT_EQ(dispatch_source_testcancel(probe.source), 1);
    dispatch_release(probe.source);
}

TEST(DispatchDataAddSource, AQueuedDeliveryKeepsTheSourceAlive) {
    SourceProbe probe;
    probe.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, dispatch_get_main_queue());
    dispatch_set_context(probe.source, &probe);
    dispatch_source_set_event_handler_f(probe.source, on_event);
    dispatch_resume(probe.source);
    dispatch_source_merge_data(probe.source, 3);
    dispatch_release(probe.source);  // the owner lets go before the delivery ran
    EXPECT_EQ(run_main_queue(), 1u);
    EXPECT_EQ(probe.deliveries, std::vector<uintptr_t>{3});
}

// A child that runs until its standard input closes: its process id and the input's write end.
std::pair<pid_t, int> child_reading_its_input() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    char sh[] = "/bin/sh", c[] = "-c", script[] = "read line";
    char* argv[] = {sh, c, script, nullptr};
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, sh, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    return {child, ends[1]};
}

struct ExitProbe {
    dispatch_source_t source = nullptr;
    pid_t child = -1;
    std::vector<uintptr_t> events;
    pid_t reaped = 0;
    int cancelled = 0;
};

// Reaps the child, as a process source's handler does: the source only says it has exited.
void heard_exit(void* context) {
    auto* probe = static_cast<ExitProbe*>(context);
    probe->events.push_back(dispatch_source_get_data(probe->source));
    probe->reaped = waitpid(probe->child, nullptr, WNOHANG);
}

dispatch_source_t watch_exit(ExitProbe& probe) {
    probe.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(probe.child),
                                          DISPATCH_PROC_EXIT, dispatch_get_main_queue());
    dispatch_set_context(probe.source, &probe);
    dispatch_source_set_event_handler_f(probe.source, heard_exit);
    dispatch_source_set_cancel_handler_f(probe.source,
                                         [](void* context) { ++static_cast<ExitProbe*>(context)->cancelled; });
    dispatch_resume(probe.source);
    return probe.source;
}

// Runs the main queue until the probe has heard of its child (30 s: only a guard).
void wait_for_exit(ExitProbe& probe) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (probe.events.empty() && std::chrono::steady_clock::now() < end)
        run_main_queue(100ms);
}

TEST(DispatchProcessSource, TheHandlerRunsOnceTheProcessHasExitedAndReapsIt) {
    ExitProbe probe;
    auto [child, input] = child_reading_its_input();
    probe.child = child;
    watch_exit(probe);
    EXPECT_EQ(run_main_queue(), 0u);  // still running: nothing to tell
    close(input);
    wait_for_exit(probe);
    EXPECT_EQ(probe.events, std::vector<uintptr_t>{DISPATCH_PROC_EXIT});
    EXPECT_EQ(probe.reaped, child);
    dispatch_source_cancel(probe.source);
    run_main_queue();
    EXPECT_EQ(probe.cancelled, 1);
    dispatch_release(probe.source);
}

// A child that has exited, reaped or not, is told of at once.
TEST(DispatchProcessSource, AProcessAlreadyGoneIsToldOfAtOnce) {
    for (const bool reaped_before : {false, true}) {
        SCOPED_TRACE(reaped_before ? "reaped" : "exited, not reaped");
        ExitProbe probe;
        auto [child, input] = child_reading_its_input();
        probe.child = child;
        close(input);
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (reaped_before ? 0 : WNOWAIT)), 0);
        watch_exit(probe);
        wait_for_exit(probe);
        EXPECT_EQ(probe.events, std::vector<uintptr_t>{DISPATCH_PROC_EXIT});
        EXPECT_EQ(probe.reaped, reaped_before ? -1 : child);
        dispatch_source_cancel(probe.source);
        dispatch_release(probe.source);
        run_main_queue();
    }
}

// Cancelled while its process runs, a source tells nothing of its exit; other events than the
// exit are not watched.
TEST(DispatchProcessSource, ACancelledSourceTellsNothingAndOnlyExitsAreWatched) {
    ExitProbe probe;
    auto [child, input] = child_reading_its_input();
    probe.child = child;
    watch_exit(probe);
    dispatch_source_cancel(probe.source);
    run_main_queue();
    EXPECT_EQ(probe.cancelled, 1);
    close(input);
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
    dispatch_release(probe.source);
    // Whatever the process watch still had of it is let go without a delivery.
    ExitProbe later;
    auto [other, other_input] = child_reading_its_input();
    later.child = other;
    watch_exit(later);
    close(other_input);
    wait_for_exit(later);
    EXPECT_TRUE(probe.events.empty());
    dispatch_source_cancel(later.source);
    dispatch_release(later.source);
    run_main_queue();

    constexpr unsigned long PROC_FORK = 0x40000000ul;
    EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(getpid()), PROC_FORK,
                                     dispatch_get_main_queue()),
              nullptr);
}

TEST(DispatchThreaded, MergesFromManyThreadsAddUp) {
    std::atomic<uintptr_t> total{0};
    struct Sum {
        dispatch_source_t source = nullptr;
        std::atomic<uintptr_t>* total = nullptr;
        std::mutex mutex;
        std::condition_variable cancelled;
        bool cancel_ran = false;
    } sum;
    sum.total = &total;
    sum.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0,
                                        dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    dispatch_set_context(sum.source, &sum);
    dispatch_source_set_event_handler_f(sum.source, [](void* context) {
        auto* s = static_cast<Sum*>(context);
        s->total->fetch_add(dispatch_source_get_data(s->source));
        s->total->notify_all();
    });
    // Told under the lock, so that the test cannot go (and take `sum` with it) before it is told.
    dispatch_source_set_cancel_handler_f(sum.source, [](void* context) {
        auto* s = static_cast<Sum*>(context);
        std::lock_guard lock(s->mutex);
        s->cancel_ran = true;
        s->cancelled.notify_all();
    });
    dispatch_resume(sum.source);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                dispatch_source_merge_data(sum.source, 1);
        });
    for (auto& t : threads)
        t.join();
    // Deliveries run on the workers: wait for the sum to reach every merge.
    for (uintptr_t seen = total.load(); seen != 4000; seen = total.load())
        total.wait(seen);
    EXPECT_EQ(total.load(), 4000u);
    // The cancel is delivered on a global queue too, after the last event's handler has returned:
    // waited for, it is no later test's work.
    dispatch_source_cancel(sum.source);
    dispatch_release(sum.source);
    std::unique_lock lock(sum.mutex);
    sum.cancelled.wait(lock, [&] { return sum.cancel_ran; });
}

}  // namespace
