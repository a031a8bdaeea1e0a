#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "task_runtime/task_runtime.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using testing::here;
using testing::poll_once;
using testing::Queue;

// Ready at its first poll with the value it holds.
struct ReadyValue {
    int value;
    Poll<int> poll(Context&) { return value; }
};

// Where a task's record is: its metadata lives in it.
const void* record_of(const Task<int>& task) { return task.metadata(); }

// Spawns, runs and drops a task on this thread; answers where its record was.
const void* run_and_drop(Queue& queue, int value) {
    auto [runnable, task] = spawn(ReadyValue{value}, queue.schedule_fn(), here());
    const void* record = record_of(task);
    runnable.run();
    EXPECT_EQ(poll_once(task).take(), value);
    return record;
}

TEST(RecycledRecords, ATaskTakesTheRecordOfTheLastOneOfItsSizeDropped) {
    Queue queue;
    const void* first = run_and_drop(queue, 1);
    EXPECT_EQ(run_and_drop(queue, 2), first);

    // Made here, dropped on another thread (as a timer's task is dropped on the queue that ran
    // it): the next task made here still takes its record.
    auto [runnable, task] = spawn(ReadyValue{3}, queue.schedule_fn(), here());
    const void* made_here = record_of(task);
    std::thread([runnable = std::move(runnable), task = std::move(task)]() mutable {
        runnable.run();
        EXPECT_EQ(poll_once(task).take(), 3);
    }).join();
    EXPECT_EQ(run_and_drop(queue, 4), made_here);
}

TEST(RecycledRecords, AOneShotChannelStillDeliversAfterItsStateWasReused) {
    for (int round = 0; round < 3; ++round) {
        auto [sender, receiver] = oneshot::channel<int>();
        ASSERT_TRUE(sender.send(round).has_value());
        EXPECT_EQ(poll_once(receiver).take(), std::optional<int>(round));
    }
    auto [sender, receiver] = oneshot::channel<int>();
    { auto gone = std::move(sender); }
    EXPECT_EQ(poll_once(receiver).take(), std::optional<int>());
}

#if defined(__SANITIZE_ADDRESS__)
// A kept record is poisoned: reading a dropped task's record is still reported.
TEST(RecycledRecordsDeathTest, AKeptRecordIsPoisoned) {
    Queue queue;
    EXPECT_DEATH(
        {
            const void* record = run_and_drop(queue, 5);
            const auto* metadata = static_cast<const TaskMetadata*>(record);
            std::printf("%u\n", static_cast<unsigned>(metadata->location.line()));
        },
        "use-after-poison");
}
#endif

// A runnable handed over as one raw pointer (a dispatch queue's context) runs, or cancels its
// task when dropped, exactly as the runnable would.
TEST(RunnableRaw, TheRawPointerRunsOrCancelsTheTask) {
    Queue queue;
    {
        auto [runnable, task] = spawn(ReadyValue{7}, queue.schedule_fn(), here());
        void* raw = runnable.into_raw();
        EXPECT_FALSE(runnable);
        Runnable::from_raw(raw).run();
        EXPECT_TRUE(task.is_finished());
        EXPECT_EQ(poll_once(task).take(), 7);
    }
    {
        auto [runnable, task] = spawn(ReadyValue{8}, queue.schedule_fn(), here());
        void* raw = runnable.into_raw();
        { Runnable dropped = Runnable::from_raw(raw); }
        EXPECT_TRUE(task.is_cancelled());
        EXPECT_EQ(queue.size(), 0u);
    }
}

}  // namespace
}  // namespace task_runtime
