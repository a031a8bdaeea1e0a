/*
 * Drives BackgroundExecutor and ForegroundExecutor against a test dispatcher that holds main and
 * background queues, delayed runnables and a virtual clock. Each fixture test spawns futures on
 * executors that share one dispatcher and advances them with run_one, run_until_parked or
 * advance_clock. It then reads results with a single noop-waker poll. Real threads appear only
 * where threading is the subject: dropping a task elsewhere, RealtimeAudio tasks, dedicated
 * threads, cross-thread wakes in block_with_timeout, and per-thread profiler records. Death tests
 * check that polling a local task on a foreign thread, and a deadline past the representable
 * range, both abort with specific messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "task_runtime/block.hpp"
#include "task_runtime/oneshot.hpp"

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform_scheduler.hpp"
#include "lumo/support/profiler.hpp"
#include "lumo_test/log_capture.hpp"
#include "lumo_test/test_dispatcher.hpp"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using lumo_test::TestDispatcher;
using task_runtime::Context;
using task_runtime::Future;
using task_runtime::Poll;
using task_runtime::Waker;

// The noop waker means a Pending result schedules nothing. The helper is used after the dispatcher
// has run, to check readiness or take a finished task's output.
template <task_runtime::Pollable F>
auto poll_once(F& future) {
    Waker waker = Waker::noop();
    Context cx(waker);
    return future.poll(cx);
}

// Records where and whether it was destroyed.
struct Witness {
    // Set to null when moved from, so only the last owner writes the id of the thread that
    // destroyed it. A default id means the object has not been destroyed yet.
    std::thread::id* destroyed_on;
    explicit Witness(std::thread::id* out) : destroyed_on(out) {}
    Witness(Witness&& other) noexcept : destroyed_on(std::exchange(other.destroyed_on, nullptr)) {}
    ~Witness() {
        if (destroyed_on)
            *destroyed_on = std::this_thread::get_id();
    }
};

class Executors : public ::testing::Test {
protected:
    // Both executors share this dispatcher, so one object shows and drives the queues of both.
    std::shared_ptr<TestDispatcher> dispatcher = std::make_shared<TestDispatcher>();
    BackgroundExecutor background{dispatcher};
    ForegroundExecutor foreground{dispatcher};
};

Future<void> record(std::vector<std::string>* log, std::string entry) {
    log->push_back(std::move(entry));
    co_return;
}

// Spawning only enqueues: three background runnables and one main runnable. run_until_parked
// returns the four it ran. The log shows the order: the main queue first, then background work by
// priority High, default, Low.
TEST_F(Executors, TasksGoStraightToTheirDispatcherQueues) {
    std::vector<std::string> log;
    auto low = background.spawn_with_priority(Priority::Low, record(&log, "low"));
    auto normal = background.spawn(record(&log, "default"));
    auto high = background.spawn_with_priority(Priority::High, record(&log, "high"));
    auto main = foreground.spawn(record(&log, "main"));
    EXPECT_EQ(dispatcher->pending_background(), 3u);
    EXPECT_EQ(dispatcher->pending_main(), 1u);
    EXPECT_EQ(dispatcher->run_until_parked(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"main", "high", "default", "low"}));
    for (task_runtime::Task<void>* task : {&low, &normal, &high, &main})
        EXPECT_TRUE(poll_once(*task).is_ready());
}

TEST_F(Executors, AForegroundTaskAwaitsABackgroundTaskAndRunsOnTheMainThread) {
    // compute runs off the main thread. The foreground body resumes on the main thread after
    // awaiting it, giving 20 + 1 = 21.
    auto compute = [](TestDispatcher* d) -> Future<int> {
        EXPECT_FALSE(d->is_main_thread());
        co_return 20;
    };
    auto body = [](BackgroundExecutor executor, TestDispatcher* d, Future<int> work) -> Future<int> {
        auto task = executor.spawn(std::move(work));
        int value = co_await task;
        EXPECT_TRUE(d->is_main_thread());
        co_return value + 1;
    };
    auto main = foreground.spawn(body(background, dispatcher.get(), compute(dispatcher.get())));
    dispatcher->run_until_parked();
    EXPECT_EQ(poll_once(main).take(), 21);
}

TEST_F(Executors, AWakeDuringAPollQueuesTheTaskOnce) {
    // Wakes itself twice on each pending poll. After polls 1 and 2 the main queue holds one entry,
    // not two, so repeated wakes during a poll queue the task once. Poll 3 returns 3 and leaves
    // nothing queued.
    struct WakesItself {
        int polls = 0;
        Poll<int> poll(Context& cx) {
            if (++polls == 3)
                return polls;
            cx.waker().wake_by_ref();
            cx.waker().wake_by_ref();
            return task_runtime::pending;
        }
    };
    auto task = foreground.spawn(WakesItself{});
    EXPECT_TRUE(dispatcher->run_one());
    EXPECT_EQ(dispatcher->pending_main(), 1u);
    EXPECT_TRUE(dispatcher->run_one());
    EXPECT_EQ(dispatcher->pending_main(), 1u);
    EXPECT_TRUE(dispatcher->run_one());
    EXPECT_EQ(dispatcher->pending_main(), 0u);
    EXPECT_EQ(poll_once(task).take(), 3);
}

TEST_F(Executors, TimersFireInOrderOnTheVirtualClock) {
    Instant start = background.now();
    EXPECT_EQ(start, TestDispatcher::START);

    // A zero timer is complete at once, without the dispatcher.
    auto zero = background.timer(0ns);
    EXPECT_TRUE(zero.is_finished());
    EXPECT_EQ(dispatcher->pending_timers(), 0u);
    EXPECT_EQ(dispatcher->pending_background(), 0u);

    // One nanosecond waits for the delayed runnable.
    auto tiny = background.timer(1ns);
    // run_until_parked does not move the virtual clock, so the 1ns timer stays pending until
    // advance_clock(1ns) passes its deadline.
    dispatcher->run_until_parked();
    EXPECT_FALSE(tiny.is_finished());
    EXPECT_EQ(dispatcher->pending_timers(), 1u);
    dispatcher->advance_clock(1ns);
    EXPECT_TRUE(tiny.is_finished());

    std::vector<std::string> log;
    auto after = [](BackgroundExecutor executor, Duration delay, std::vector<std::string>* out,
                    std::string name) -> Future<void> {
        auto timer = executor.timer(delay);
        co_await timer;
        // The clock already stands 1ns past START, so subtracting 1ns gives whole milliseconds
        // since these timers were created. Getting "a@10" after a 15ms advance shows the clock
        // stands at each timer's own deadline when that timer fires: START + 1ns + 10ms − START −
        // 1ns = 10ms.
        out->push_back(name + "@" + std::to_string((executor.now() - TestDispatcher::START - 1ns) / 1ms));
    };
    std::vector<task_runtime::Task<void>> tasks;
    // The tasks are spawned in the order c, a, b, but they log in deadline order a, b, c.
    tasks.push_back(foreground.spawn(after(background, 30ms, &log, "c")));
    tasks.push_back(foreground.spawn(after(background, 10ms, &log, "a")));
    tasks.push_back(foreground.spawn(after(background, 20ms, &log, "b")));
    dispatcher->run_until_parked();
    // The first 15ms passes only a's 10ms deadline. The second 15ms, 30ms in all, passes both b's
    // and c's.
    dispatcher->advance_clock(15ms);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10"}));
    dispatcher->advance_clock(15ms);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "b@20", "c@30"}));
}

TEST_F(Executors, ADroppedTaskNeverRunsAgainAndItsFrameIsDestroyedOnItsOwnThread) {
    std::thread::id destroyed_on;
    bool resumed = false;
    // The task parks on a 10ms timer while holding the Witness in its frame. Dropping the handle
    // on another thread does not destroy the frame there: destruction is queued to the main
    // thread, and the later clock advance never resumes the body.
    auto body = [](BackgroundExecutor executor, Witness witness, bool* flag) -> Future<void> {
        Witness held = std::move(witness);
        auto timer = executor.timer(10ms);
        co_await timer;
        *flag = true;
    };
    auto task = foreground.spawn(body(background, Witness(&destroyed_on), &resumed));
    dispatcher->run_until_parked();
    // Dropped on another thread: the frame waits for the main thread.
    std::thread([t = std::move(task)]() mutable { auto dropped = std::move(t); }).join();
    EXPECT_EQ(destroyed_on, std::thread::id());
    EXPECT_EQ(dispatcher->pending_main(), 1u);
    dispatcher->run_until_parked();
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
    dispatcher->advance_clock(1s);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(dispatcher->pending_main(), 0u);
}

TEST_F(Executors, ADetachedTaskRunsToItsEnd) {
    bool finished = false;
    auto body = [](BackgroundExecutor executor, bool* flag) -> Future<void> {
        auto timer = executor.timer(5ms);
        co_await timer;
        *flag = true;
    };
    foreground.spawn(body(background, &finished)).detach();
    dispatcher->advance_clock(5ms);
    EXPECT_TRUE(finished);
}

TEST_F(Executors, TasksWokenAfterTheirExecutorIsGoneAreCancelledWithoutAnotherPoll) {
    struct Case {
        const char* name;
        bool foreground;
    };
    // Each round spawns on executors that live only in the inner scope. After they are destroyed,
    // the send wakes the task, yet nothing is queued, poll count stays 1 and the task reports
    // cancelled. This holds for both the background and the foreground executor.
    for (Case c : {Case{"background", false}, Case{"foreground", true}}) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = task_runtime::oneshot::channel<int>();
        int polls = 0;
        struct Counted {
            task_runtime::oneshot::Receiver<int> receiver;
            int* polls;
            Poll<std::optional<int>> poll(Context& cx) {
                ++*polls;
                return receiver.poll(cx);
            }
        };
        std::optional<task_runtime::Task<std::optional<int>>> task;
        {
            // These share the fixture's dispatcher; only their lifetime differs.
            BackgroundExecutor bg(dispatcher);
            ForegroundExecutor fg(dispatcher);
            task = c.foreground ? fg.spawn(Counted{std::move(receiver), &polls})
                                : bg.spawn(Counted{std::move(receiver), &polls});
            dispatcher->run_until_parked();
            EXPECT_EQ(polls, 1);
        }
        (void)sender.send(1);
        EXPECT_EQ(dispatcher->pending_main() + dispatcher->pending_background(), 0u);
        EXPECT_EQ(polls, 1);
        EXPECT_TRUE(task->is_cancelled());
    }
}

TEST_F(Executors, PriorityZeroTasksRunOnThreadsOfTheirOwnThatEndWithThem) {
    // static because the local struct's destructor cannot capture. It is reset because a static
    // keeps its value across repeated runs of the test.
    static std::atomic<int> ended{0};
    ended = 0;
    struct OnThreadExit {
        ~OnThreadExit() { ++ended; }
    };
    auto body = [](task_runtime::oneshot::Receiver<int> go) -> Future<std::thread::id> {
        // A thread_local's destructor runs when its thread exits, so ended counts how many threads
        // running these bodies have finished.
        thread_local OnThreadExit exit_marker;
        (void)&exit_marker;
        std::optional<int> value = co_await go;
        EXPECT_EQ(value, std::optional<int>(1));
        co_return std::this_thread::get_id();
    };
    auto [first_go, first_receiver] = task_runtime::oneshot::channel<int>();
    auto [second_go, second_receiver] = task_runtime::oneshot::channel<int>();
    auto first = background.spawn_with_priority(Priority::RealtimeAudio, body(std::move(first_receiver)));
    auto second = background.spawn_with_priority(Priority::RealtimeAudio, body(std::move(second_receiver)));
    // RealtimeAudio tasks bypass the dispatcher. Each one ran on its own thread, different from
    // the other's and from the test thread.
    EXPECT_EQ(dispatcher->pending_background(), 0u);  // never through dispatch
    (void)first_go.send(1);
    (void)second_go.send(1);
    std::thread::id first_thread = task_runtime::block_on(first);
    std::thread::id second_thread = task_runtime::block_on(second);
    EXPECT_NE(first_thread, second_thread);
    EXPECT_NE(first_thread, std::this_thread::get_id());
    // Both threads end once their tasks are finished and released.
    task_runtime::Parker parker;
    // A bounded wait of at most 5000 parks of 1ms for both threads to exit.
    for (int i = 0; i < 5000 && ended.load() < 2; ++i)
        parker.park_timeout(1ms);
    EXPECT_EQ(ended.load(), 2);
}

TEST_F(Executors, BlockWithTimeoutGivesTheOutputOrTheUnfinishedFuture) {
    // Ready at once: no parking.
    auto ready = [](int value) -> Future<int> { co_return value; };
    // block_with_timeout gives the output when the future finishes, and otherwise hands the future
    // back through error().
    auto done = foreground.block_with_timeout(10s, ready(4));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, 4);

    struct Never {
        int id;
        int polls = 0;
        Poll<void> poll(Context&) {
            ++polls;
            return task_runtime::pending;
        }
    };
    auto started = std::chrono::steady_clock::now();
    // Never is pending forever and nothing wakes it. It comes back after at least 20ms of real
    // time, polled exactly once, with its state intact (id 7).
    auto unfinished = foreground.block_with_timeout(20ms, Never{7});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
    ASSERT_FALSE(unfinished.has_value());
    EXPECT_EQ(unfinished.error()->id, 7);
    EXPECT_EQ(unfinished.error()->polls, 1);  // not polled again after the deadline

    // A wake before the deadline leads to another poll.
    auto [sender, receiver] = task_runtime::oneshot::channel<int>();
    // The other thread sends after about 5ms. That wake triggers another poll well within the 10s
    // limit, which yields 9.
    std::thread sending([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(5ms);
        (void)s.send(9);
    });
    auto woken = foreground.block_with_timeout(10s, std::move(receiver));
    sending.join();
    ASSERT_TRUE(woken.has_value());
    EXPECT_EQ(*woken, std::optional<int>(9));
}

TEST_F(Executors, SessionIdsAndClocks) {
    ForegroundExecutor second(dispatcher);
    // Executors built directly on the dispatcher both report session 0.
    EXPECT_EQ(foreground.session_id(), 0);
    EXPECT_EQ(second.session_id(), 0);

    PlatformScheduler scheduler(dispatcher);
    // The scheduler counts from 0 through 65535 and then wraps back to 0.
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(scheduler.next_session_id(), static_cast<SessionId>(i));
    EXPECT_EQ(scheduler.next_session_id(), 0);  // wraps
    EXPECT_FALSE(scheduler.is_test_scheduler());

    // now() follows the dispatcher's virtual clock, while utc_now() stays within 5s of the system
    // clock.
    auto clock = scheduler.clock();
    EXPECT_EQ(clock->now(), TestDispatcher::START);
    dispatcher->advance_clock(3s);
    EXPECT_EQ(clock->now(), TestDispatcher::START + 3s);
    EXPECT_LT(std::chrono::abs(clock->utc_now() - std::chrono::system_clock::now()), 5s);
}

TEST_F(Executors, ADedicatedThreadRunsWithTheNextSessionAndTheScheduler) {
    auto scheduler = std::make_shared<PlatformScheduler>(dispatcher);
    (void)scheduler->next_session_id();
    auto [sender, receiver] = task_runtime::oneshot::channel<std::pair<SessionId, bool>>();
    scheduler->spawn_dedicated([s = std::move(sender), expected = scheduler.get()](
                                   SessionId session, std::shared_ptr<task_runtime::Scheduler> given) mutable {
        (void)s.send({session, given.get() == expected});
    });
    auto result = task_runtime::block_on(receiver);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, 1);
    EXPECT_TRUE(result->second);
}

TEST(SpawnAfterQuit, LogsOneErrorWithTheBacktraceAtTheCaller) {
    lumo_test::LogCapture capture;
    auto caller = std::source_location::current();
    // Expects exactly one error record under target "lumo::app". The record carries the given
    // caller's file and line, and its message is the fixed prefix followed by a backtrace.
    log_spawn_after_quit(caller);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "lumo::app");
    EXPECT_EQ(records[0].line, caller.line());
    EXPECT_EQ(records[0].file, caller.file_name());
    const std::string prefix = "Can't spawn on main thread after on_app_quit\n";
    EXPECT_EQ(records[0].message.substr(0, prefix.size()), prefix);
    EXPECT_GT(records[0].message.size(), prefix.size());  // the backtrace follows
}

// Both in threads of their own: this one may have registered in an earlier test or round.
TEST(Profiler, EachThreadRegistersOneRecordOnFirstUse) {
    // Earlier tests may already have registered threads, so counts are taken relative to before.
    // The first thread saves and updates again but still adds one record, and that record is the
    // same object its thread_timings() returns.
    auto before = global_thread_timings().size();
    std::thread::id first_id;
    const void* first_record = nullptr;
    std::thread([&] {
        first_id = std::this_thread::get_id();
        update_running_task(std::chrono::steady_clock::now(), std::source_location::current());
        save_task_timing();
        update_running_task(std::chrono::steady_clock::now(), std::source_location::current());
        first_record = &thread_timings().timings;
    }).join();
    std::thread::id other_id;
    std::thread([&] {
        other_id = std::this_thread::get_id();
        update_running_task(std::chrono::steady_clock::now(), std::source_location::current());
        save_task_timing();
    }).join();
    auto after = global_thread_timings();
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before].first, first_id);
    EXPECT_EQ(&after[before].second->timings, first_record);
    EXPECT_EQ(after.back().first, other_id);
    EXPECT_EQ(after.back().second->timings.thread_id, other_id);
    EXPECT_TRUE(after.back().second->timings.timings.empty());
}

using ExecutorsDeathTest = Executors;

TEST_F(ExecutorsDeathTest, ForeignPollAndUnrepresentableDeadline) {
    // The threadsafe style is used because the first death statement starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto poll_elsewhere = [this] {
        auto task = foreground.spawn(record(nullptr, ""));
        // Running the dispatcher on another thread polls the foreground task there. The task
        // aborts, and the message includes where it was spawned.
        std::thread([this] { dispatcher->run_until_parked(); }).join();
    };
    EXPECT_DEATH(poll_elsewhere(),
                 "local task polled by a thread that didn't spawn it \\(spawned at .*executor_test.cpp");
    auto never_ending = [this] {
        struct Never {
            Poll<void> poll(Context&) { return task_runtime::pending; }
        };
        (void)foreground.block_with_timeout(Duration::max(), Never{});
    };
    EXPECT_DEATH(never_ending(), "overflow when adding duration to instant");
}

}  // namespace
}  // namespace lumo
