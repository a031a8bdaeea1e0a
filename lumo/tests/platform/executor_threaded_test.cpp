// The executors over real threads (the threaded test dispatcher): meant for the
// ThreadSanitizer run (scripts/tsan) as much as for the ordinary one.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "task_runtime/block.hpp"
#include "task_runtime/future.hpp"
#include "task_runtime/oneshot.hpp"

#include "lumo/platform/executor.hpp"
#include "lumo_test/threaded_dispatcher.hpp"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using lumo_test::ThreadedDispatcher;
using task_runtime::Context;
using task_runtime::Future;
using task_runtime::Poll;

// Upper bound for every wait in these tests; a wait that runs into it counts as a failure, through
// the asserted result or the TearDown check.
constexpr Duration PATIENCE = 20s;

// Counts live copies and the threads where they were destroyed.
struct Census {
    // Recorded when the Census is built, which is on the test body's thread, so "main" here means
    // that thread.
    std::thread::id main = std::this_thread::get_id();
    // Atomic because destructors run on worker threads as well as the main one. Only constructions
    // count up, not moves, so zero means every counted value was destroyed once.
    std::atomic<int> alive{0};
    std::atomic<int> destroyed_off_main{0};
};

class Counted {
public:
    explicit Counted(Census* census) : census_(census) { ++census_->alive; }
    // Taking the pointer leaves the source null, so only the newest owner decrements the count.
    Counted(Counted&& other) noexcept : census_(std::exchange(other.census_, nullptr)) {}
    ~Counted() {
        // Moved-from shells count nothing.
        if (!census_)
            return;
        --census_->alive;
        if (std::this_thread::get_id() != census_->main)
            ++census_->destroyed_off_main;
    }

private:
    Census* census_;
};

class ExecutorThreaded : public ::testing::Test {
protected:
    // The dispatcher joins its threads when destroyed, so the test's reference must be the
    // last: tasks finishing on other threads release theirs (and their executors' schedulers)
    // a moment after the test has seen them finish.
    void TearDown() override {
        // The executors go first so that whatever dispatcher references they hold are released
        // before the count is read.
        background_storage_.reset();
        foreground_storage_.reset();
        task_runtime::Parker parker;
        auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        // Polls every 100us, up to PATIENCE, until only this fixture holds the dispatcher;
        // destroying it after that joins its threads.
        while (dispatcher.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            parker.park_timeout(100us);
        EXPECT_EQ(dispatcher.use_count(), 1);
    }

    std::shared_ptr<ThreadedDispatcher> dispatcher = std::make_shared<ThreadedDispatcher>(3);
    // Optional so TearDown can destroy the executors early. Declared after dispatcher, so in-place
    // construction sees it already initialised.
    std::optional<BackgroundExecutor> background_storage_{std::in_place, dispatcher};
    std::optional<ForegroundExecutor> foreground_storage_{std::in_place, dispatcher};
    // Bound to the optionals' contents; these references are invalid once TearDown has reset them.
    BackgroundExecutor& background = *background_storage_;
    ForegroundExecutor& foreground = *foreground_storage_;
};

Future<int> square(int value) { co_return value* value; }

// Each square is computed by its own background task; the foreground task awaits them in turn.
Future<int> sum_of_squares(BackgroundExecutor executor, int count, Counted held) {
    // The counted value moves into a body local, so the count falls when the body ends; the
    // parameter left behind holds null.
    Counted keep = std::move(held);
    std::vector<task_runtime::Task<int>> tasks;
    // Every square is spawned before the first await, so they can run at the same time on
    // background threads.
    for (int i = 0; i < count; ++i)
        tasks.push_back(executor.spawn(square(i)));
    int total = 0;
    for (auto& task : tasks) {
        // Awaited in spawn order, so the total does not depend on which square finishes first.
        int value = co_await task;
        total += value;
    }
    // With count 20 this is 0²+1²+…+19² = 19·20·39/6 = 2470.
    co_return total;
}

TEST_F(ExecutorThreaded, ForegroundTasksGatherBackgroundWork) {
    Census census;
    std::vector<task_runtime::Task<int>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(foreground.spawn(sum_of_squares(background, 20, Counted(&census))));
    // Drives main-thread work until every foreground task has finished; a false result means
    // PATIENCE ran out first.
    ASSERT_TRUE(dispatcher->run_main_until(
        [&] {
            for (auto& task : tasks)
                if (!task.is_finished())
                    return false;
            return true;
        },
        PATIENCE));
    for (auto& task : tasks) {
        // A no-op waker is enough because each task has already finished, so this poll only hands
        // over the value.
        task_runtime::Waker waker = task_runtime::Waker::noop();
        Context cx(waker);
        EXPECT_EQ(task.poll(cx).take(), 2470);
    }
    EXPECT_EQ(census.alive, 0);
    // The foreground tasks' counted values must die on the main thread, even though the work they
    // awaited ran on workers.
    EXPECT_EQ(census.destroyed_off_main, 0);
}

TEST_F(ExecutorThreaded, ATimerFiresOnTheRealClock) {
    auto started = std::chrono::steady_clock::now();
    auto timer = background.timer(2ms);
    auto result = foreground.block_with_timeout(PATIENCE, std::move(timer));
    EXPECT_TRUE(result.has_value());
    // Measured from before the timer was created, so the elapsed time is at least the 2ms it was
    // set for.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2ms);
}

TEST_F(ExecutorThreaded, ForegroundTasksDroppedFromWorkerThreadsAreDestroyedOnTheMainThread) {
    Census census;
    constexpr int COUNT = 50;
    // Nothing is ever sent on the receiver, so each waiting task can end only when its handle is
    // dropped.
    auto waiting = [](Counted held, task_runtime::oneshot::Receiver<int> never) -> Future<void> {
        Counted keep = std::move(held);
        std::optional<int> value = co_await never;
        (void)value;
    };
    std::vector<task_runtime::oneshot::Sender<int>> senders;
    std::vector<task_runtime::Task<void>> dropping;
    for (int i = 0; i < COUNT; ++i) {
        auto [sender, receiver] = task_runtime::oneshot::channel<int>();
        auto task = foreground.spawn(waiting(Counted(&census), std::move(receiver)));
        // The handle goes to a background task that drops it on a worker thread.
        dropping.push_back(background.spawn([](task_runtime::Task<void> handle) -> Future<void> {
            auto dropped = std::move(handle);
            co_return;
        }(std::move(task))));
        // The senders are held until the test ends, so no waiting task ever receives a value.
        senders.push_back(std::move(sender));
    }
    // The dropped foreground tasks are destroyed on the main thread, so main-thread work must be
    // driven here until every counted value is gone.
    ASSERT_TRUE(dispatcher->run_main_until([&] { return census.alive.load() == 0; }, PATIENCE));
    EXPECT_EQ(census.destroyed_off_main, 0);
    // Waits for the dropping tasks so that none still runs when TearDown begins.
    for (auto& task : dropping)
        task_runtime::block_on(task);
}

TEST_F(ExecutorThreaded, CancelledBackgroundTasksAreDestroyedExactlyOnce) {
    Census census;
    std::atomic<int> finished{0};
    constexpr int COUNT = 200;
    // Counts itself as finished only when a value actually arrived.
    auto work = [](Counted held, task_runtime::oneshot::Receiver<int> go, std::atomic<int>* done) -> Future<void> {
        Counted keep = std::move(held);
        std::optional<int> value = co_await go;
        if (value)
            ++*done;
    };
    std::vector<task_runtime::Task<void>> tasks;
    std::vector<task_runtime::oneshot::Sender<int>> senders;
    for (int i = 0; i < COUNT; ++i) {
        auto [sender, receiver] = task_runtime::oneshot::channel<int>();
        tasks.push_back(background.spawn(work(Counted(&census), std::move(receiver), &finished)));
        senders.push_back(std::move(sender));
    }
    // Wake them all from one thread while another drops half of the handles; detach the rest.
    std::thread waker([&] {
        for (auto& sender : senders)
            (void)sender.send(1);
    });
    std::thread dropper([&] {
        // Assigning a ready task drops the original handle of each even-numbered task while the
        // waker thread may be resuming it.
        for (int i = 0; i < COUNT; i += 2)
            tasks[i] = task_runtime::Task<void>::ready();
    });
    dropper.join();
    waker.join();
    // The odd-numbered tasks are detached, so they run to completion without a handle.
    for (int i = 1; i < COUNT; i += 2)
        tasks[i].detach();
    task_runtime::Parker parker;
    // At most 20000 waits of 1ms each, 20s in all, for every task frame to be destroyed.
    for (int i = 0; i < 20000 && census.alive.load() > 0; ++i)
        parker.park_timeout(1ms);
    // A frame destroyed twice would drive this below zero, and one never destroyed would leave it
    // above zero.
    EXPECT_EQ(census.alive.load(), 0);
    // Each of the 100 detached tasks is sent 1 and finishes; the dropped ones may or may not have
    // run first.
    EXPECT_GE(finished.load(), COUNT / 2);
}

TEST_F(ExecutorThreaded, BlockWithTimeoutWaitsForBackgroundWork) {
    auto task = background.spawn(square(7));
    // The result holds a value only if the task finished within the timeout.
    auto result = foreground.block_with_timeout(PATIENCE, std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 49);

    // never_sent lives to the end of the test, so the receiver never resolves and the wait below
    // runs out after 5ms.
    auto [never_sent, never] = task_runtime::oneshot::channel<int>();
    auto late = background.spawn(std::move(never));
    auto unfinished = foreground.block_with_timeout(5ms, std::move(late));
    EXPECT_FALSE(unfinished.has_value());
}

TEST_F(ExecutorThreaded, PriorityZeroRunsOnItsOwnThreadAndIsWokenFromOthers) {
    // Woken by background tasks, from worker threads.
    auto body = [](BackgroundExecutor executor) -> Future<std::thread::id> {
        // Recorded before the await so the thread after waking can be compared with it.
        std::thread::id before = std::this_thread::get_id();
        auto [sender, receiver] = task_runtime::oneshot::channel<int>();
        // Detached, so the sender task runs on a worker and wakes this task from that thread.
        executor
            .spawn([](task_runtime::oneshot::Sender<int> s) -> Future<void> {
                (void)s.send(1);
                co_return;
            }(std::move(sender)))
            .detach();
        std::optional<int> value = co_await receiver;
        EXPECT_EQ(value, std::optional<int>(1));
        EXPECT_EQ(std::this_thread::get_id(), before);
        co_return before;
    };
    // Two RealtimeAudio tasks are expected to run on two different threads, neither of them the
    // test thread.
    auto first = background.spawn_with_priority(Priority::RealtimeAudio, body(background));
    auto second = background.spawn_with_priority(Priority::RealtimeAudio, body(background));
    std::thread::id first_thread = task_runtime::block_on(first);
    std::thread::id second_thread = task_runtime::block_on(second);
    EXPECT_NE(first_thread, second_thread);
    EXPECT_NE(first_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumo
