/*
 * Tests one task's life on a hand-run Queue. spawn returns a Runnable, which polls the future when
 * run and hands itself to the queue when woken, and a Task handle that holds or awaits the output.
 * ProbeFuture lets each test decide when the future finishes and how often it wakes itself during
 * a poll. It records polls and its last waker in a shared Probe, and its Tracked member tells
 * LifeCount whether the future still exists. The tests cover scheduling, merged wakes,
 * cancellation by dropping either half, detaching, awaiting another task, where a local task's
 * frame is destroyed, and fatal misuse.
 */
#include <gtest/gtest.h>

#include <thread>

#include "task_runtime/task_runtime.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using testing::Gate;
using testing::GateState;
using testing::here;
using testing::LifeCount;
using testing::poll_once;
using testing::Queue;
using testing::Tracked;

// Counts its polls; pending until `finish` is set, waking itself `self_wakes` times per poll.
struct Probe {
    int polls = 0;
    int self_wakes = 0;
    bool finish = false;
    Waker waker;
};

class ProbeFuture {
public:
    ProbeFuture(Probe* probe, LifeCount* life) : probe_(probe), tracked_(life) {}
    // Self-wakes are sent before the answer, so they arrive while the task is still being polled;
    // a finished poll returns the running poll count as its output.
    Poll<int> poll(Context& cx) {
        ++probe_->polls;
        for (int i = 0; i < probe_->self_wakes; ++i)
            cx.waker().wake_by_ref();
        if (probe_->finish)
            return probe_->polls;
        // Only a pending poll refreshes the stored waker, so after completion it holds the waker
        // of the last pending poll.
        probe_->waker = cx.waker();
        return pending;
    }

private:
    Probe* probe_;
    // Counted alive from construction to destruction, so LifeCount shows whether the future has
    // been destroyed.
    Tracked tracked_;
};

TEST(Task, RunsWhenScheduledAndHandsItsOutputToTheHandle) {
    Queue queue;
    Probe probe;
    probe.finish = true;
    LifeCount life;
    auto [runnable, task] = spawn(ProbeFuture(&probe, &life), queue.schedule_fn(), here());
    // Both halves carry the same metadata, made by here() at this call.
    EXPECT_EQ(runnable.metadata().location.line(), task.metadata()->location.line());
    runnable.schedule();
    EXPECT_EQ(queue.size(), 1u);
    // Scheduling only queues the runnable; until it runs, the handle stays pending.
    EXPECT_TRUE(poll_once(task).is_pending());
    EXPECT_EQ(queue.run_all(), 1);
    EXPECT_EQ(life.alive, 0);  // the future is destroyed as soon as it completes
    EXPECT_TRUE(task.is_finished());
    // The future finished on its first poll, so its output, the poll count, is 1.
    EXPECT_EQ(poll_once(task).take(), 1);

    // ready builds a handle that already holds its output, with no runnable behind it.
    Task<int> ready = Task<int>::ready(5);
    EXPECT_TRUE(ready.is_finished());
    Task<int> moved = std::move(ready);
    EXPECT_EQ(poll_once(moved).take(), 5);
    Task<void> done = Task<void>::ready();
    EXPECT_TRUE(poll_once(done).is_ready());
}

TEST(Task, AWakeDuringAPollReschedulesExactlyOnce) {
    Queue queue;
    Probe probe;
    probe.self_wakes = 3;
    LifeCount life;
    auto [runnable, task] = spawn(ProbeFuture(&probe, &life), queue.schedule_fn(), here());
    EXPECT_TRUE(runnable.run());
    // Three wakes during one poll put the runnable in the queue only once.
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.scheduled(), 1);

    // Woken while queued: nothing more is queued.
    probe.self_wakes = 0;
    probe.waker.wake_by_ref();
    probe.waker.wake_by_ref();
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.run_all(), 1);
    // Two polls: the spawn's direct run and the run queued by the self-wakes.
    EXPECT_EQ(probe.polls, 2);

    // Woken while idle: queued once.
    probe.waker.wake_by_ref();
    probe.waker.wake_by_ref();
    EXPECT_EQ(queue.size(), 1u);
    probe.finish = true;
    queue.run_all();
    // The third poll finished, and its output is its poll count.
    EXPECT_EQ(poll_once(task).take(), 3);
    // A wake after completion does nothing.
    std::move(probe.waker).wake();
    EXPECT_EQ(queue.size(), 0u);
}

TEST(Task, ADroppedHandleCancelsThroughTheTasksOwnRunner) {
    struct Case {
        const char* name;
        bool run_first;  // idle when dropped, else still queued
    };
    // The handle is dropped while the task is either idle after a pending run or still waiting in
    // the queue.
    for (Case c : {Case{"idle", true}, Case{"queued", false}}) {
        SCOPED_TRACE(c.name);
        Queue queue;
        Probe probe;
        LifeCount life;
        {
            auto [runnable, task] = spawn(ProbeFuture(&probe, &life), queue.schedule_fn(), here());
            runnable.schedule();
            if (c.run_first)
                queue.run_all();
        }
        // The future is not destroyed by the dropping thread, but by the next run.
        EXPECT_EQ(life.alive, 1);
        // In both cases one runnable is queued: the one scheduled earlier, or the one the drop
        // scheduled for the idle task.
        EXPECT_EQ(queue.size(), 1u);
        int polls = probe.polls;
        queue.run_all();
        EXPECT_EQ(life.alive, 0);
        // The cancelling run destroys the future without polling it.
        EXPECT_EQ(probe.polls, polls);
        // It never runs again.
        probe.waker.wake_by_ref();
        // The stored waker belongs to a cancelled task, so waking it queues nothing.
        EXPECT_EQ(queue.size(), 0u);
    }
}

TEST(Task, ADetachedTaskRunsToItsEndAndItsOutputIsDropped) {
    Queue queue;
    LifeCount life;
    auto gate = std::make_shared<GateState>();
    auto body = [](std::shared_ptr<GateState> state, LifeCount* count) -> Future<Tracked> {
        Gate g(std::move(state));
        co_await g;
        co_return Tracked(count, 9);
    };
    auto [runnable, task] = spawn(body(gate, &life), queue.schedule_fn(), here());
    runnable.schedule();
    // With the handle detached, nobody will take the output.
    task.detach();
    queue.run_all();
    gate->open_and_wake();
    // The gate's wake queues the task once, and that run completes it.
    EXPECT_EQ(queue.run_all(), 1);
    // The Tracked output was destroyed, since no handle remained to receive it.
    EXPECT_EQ(life.alive, 0);
    EXPECT_EQ(life.destroyed.load() >= 1, true);

    // An output that nobody took is dropped with the handle.
    LifeCount kept;
    {
        auto [r, t] = spawn(body(gate, &kept), queue.schedule_fn(), here());
        // The gate is already open, so the first run completes and the output waits in the task
        // until the handle goes.
        r.run();
        EXPECT_TRUE(t.is_finished());
        EXPECT_EQ(kept.alive, 1);
    }
    EXPECT_EQ(kept.alive, 0);
}

TEST(Task, ADroppedRunnableCancelsTheTaskAndWakesItsAwaiter) {
    Queue queue;
    Probe probe;
    LifeCount life;
    auto [runnable, task] = spawn(ProbeFuture(&probe, &life), queue.schedule_fn(), here());
    Parker parker;
    Waker waker = parker.waker();
    Context cx(waker);
    // This poll leaves the parker's waker as the handle's awaiter.
    EXPECT_TRUE(task.poll(cx).is_pending());
    { Runnable dropped = std::move(runnable); }
    // Dropping a runnable that never ran destroys the future right away, on this thread, without
    // polling it.
    EXPECT_EQ(life.alive, 0);
    EXPECT_EQ(probe.polls, 0);
    // True means a token was waiting, left by the cancellation's wake.
    EXPECT_TRUE(parker.park_timeout(Duration(0)));  // the awaiter was woken
    EXPECT_TRUE(task.is_cancelled());
    EXPECT_TRUE(task.is_finished());
}

TEST(Task, ATaskNothingCanWakeIsDroppedByItsRunner) {
    Queue queue;
    Probe probe;
    LifeCount life;
    {
        auto [runnable, task] = spawn(ProbeFuture(&probe, &life), queue.schedule_fn(), here());
        task.detach();
        // The run leaves the task pending, and the waker kept in probe is the only thing that can
        // wake it.
        runnable.run();
    }
    EXPECT_EQ(queue.size(), 0u);
    probe.waker.reset();  // the last reference
    // Releasing the last waker queues the runnable so that its runner can dispose of the task.
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(life.alive, 1);
    queue.run_all();
    EXPECT_EQ(life.alive, 0);
    // The poll count stays at 1, so that run destroyed the future without polling it.
    EXPECT_EQ(probe.polls, 1);
}

TEST(Task, ATaskAwaitsAnotherTask) {
    Queue queue;
    auto gate = std::make_shared<GateState>();
    auto child_body = [](std::shared_ptr<GateState> state) -> Future<int> {
        Gate g(std::move(state));
        co_await g;
        co_return 21;
    };
    auto [child_runnable, child] = spawn(child_body(gate), queue.schedule_fn(), here());
    child_runnable.schedule();
    auto parent_body = [](Task<int> awaited) -> Future<int> {
        int value = co_await awaited;
        co_return value * 2;
    };
    auto [parent_runnable, parent] = spawn(parent_body(std::move(child)), queue.schedule_fn(), here());
    parent_runnable.schedule();
    // Both run once and go pending: the child on the gate, the parent on the child.
    EXPECT_EQ(queue.run_all(), 2);
    gate->open_and_wake();
    // The child's run completes it, and its completion queues the parent, which then finishes.
    EXPECT_EQ(queue.run_all(), 2);  // the child completes and wakes the parent
    // The parent doubles the child's 21.
    EXPECT_EQ(poll_once(parent).take(), 42);
}

TEST(Task, ALocalTaskIsDestroyedOnItsOwnThreadWhenItsHandleIsDroppedElsewhere) {
    Queue queue;
    auto gate = std::make_shared<GateState>();
    std::thread::id destroyed_on;
    struct RecordThread {
        std::thread::id* out;
        ~RecordThread() { *out = std::this_thread::get_id(); }
    };
    auto body = [](std::shared_ptr<GateState> state, std::thread::id* out) -> Future<void> {
        RecordThread record{out};
        Gate g(std::move(state));
        co_await g;
    };
    // spawn_local binds the task to the thread that spawns it.
    auto [runnable, task] = spawn_local(body(gate, &destroyed_on), queue.schedule_fn(), here());
    runnable.run();
    std::thread([t = std::move(task)]() mutable {
        { auto dropped = std::move(t); }
    }).join();
    // A default id means the frame still exists: the drop on the other thread did not destroy it.
    EXPECT_EQ(destroyed_on, std::thread::id());
    queue.run_all();
    // The cancelling run queued by the drop destroyed the frame on this thread.
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

TEST(TaskDeathTest, ALocalTaskPolledOnAnotherThreadIsFatal) {
    // The threadsafe style re-executes the test binary for the death test, which suits a statement
    // that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto poll_elsewhere = [] {
        auto body = []() -> Future<void> { co_return; };
        Queue queue;
        auto spawned = spawn_local(body(), queue.schedule_fn(), here());
        std::thread([r = std::move(spawned.first)]() mutable { r.run(); }).join();
    };
    // The message names the spawn location taken by here() in this file.
    EXPECT_DEATH(poll_elsewhere(), "local task polled by a thread that didn't spawn it \\(spawned at .*task_test.cpp");
}

TEST(TaskDeathTest, PollingAHandleAfterItsOutputIsFatal) {
    auto poll_twice = [] {
        Task<int> ready = Task<int>::ready(1);
        (void)poll_once(ready);
        (void)poll_once(ready);
    };
    // The first poll takes the output; a second poll of the same handle aborts.
    EXPECT_DEATH(poll_twice(), "task polled after it completed");
}

TEST(TaskDeathTest, AwaitingACancelledTaskIsFatal) {
    auto await_cancelled = [] {
        Queue queue;
        auto body = []() -> Future<int> { co_return 1; };
        auto spawned = spawn(body(), queue.schedule_fn(), here());
        { Runnable dropped = std::move(spawned.first); }
        (void)poll_once(spawned.second);
    };
    // Dropping the runnable cancelled the task, and polling its handle aborts instead of answering
    // pending.
    EXPECT_DEATH(await_cancelled(), "awaited a task that was cancelled");
}

}  // namespace
}  // namespace task_runtime
