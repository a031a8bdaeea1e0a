// Concurrency of the runtime: tasks run by a pool of threads, woken, cancelled and awaited from
// other threads. Meant to run under ThreadSanitizer as well (scripts/tsan).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "task_runtime/task_runtime.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using testing::here;
using testing::LifeCount;
using testing::Queue;
using testing::Tracked;

// Worker threads taking runnables from one queue.
class WorkerPool {
public:
    // Each thread runs work() until the destructor stops the pool.
    explicit WorkerPool(int threads) {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    // work() returns only once the queue is empty, so the destructor drains every queued runnable
    // before joining, including runnables that are scheduled while it drains.
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }
    auto schedule_fn() {
        // The lambda captures the pool's address, so the pool must outlive every waker that can
        // still schedule through it.
        return [this](Runnable runnable) {
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(std::move(runnable));
            }
            ready_.notify_one();
        };
    }

private:
    void work() {
        for (;;) {
            Runnable runnable;
            {
                std::unique_lock lock(mutex_);
                // The queue can be empty here only when stopping_ is set, so an empty queue ends
                // the worker.
                ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                runnable = std::move(queue_.front());
                queue_.pop_front();
            }
            // The run happens outside the lock, so a task that wakes itself can schedule without
            // deadlocking on mutex_.
            runnable.run();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Runnable> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Answers the received value, or -1 if the channel closed without one, plus the value of the
// Tracked kept in the frame.
Future<int> wait_for(oneshot::Receiver<int> receiver, Tracked held) {
    std::optional<int> value = co_await receiver;
    co_return value.value_or(-1) + held.value();
}

TEST(TaskThreaded, TasksCompleteOrCancelAcrossThreadsAndEveryFrameIsDestroyedOnce) {
    constexpr int COUNT = 400;
    LifeCount life;
    std::vector<oneshot::Sender<int>> senders;
    std::vector<Task<int>> tasks;
    {
        // The pool's scope ends before the final count, so its destructor has run every queued
        // runnable by then.
        WorkerPool pool(4);
        for (int i = 0; i < COUNT; ++i) {
            auto [sender, receiver] = oneshot::channel<int>();
            auto [runnable, task] = spawn(wait_for(std::move(receiver), Tracked(&life, 1)), pool.schedule_fn(), here());
            runnable.schedule();
            senders.push_back(std::move(sender));
            tasks.push_back(std::move(task));
        }
        // Half the values are sent, and half the handles dropped, each from its own thread,
        // so that sends, wakes, polls and cancellations race.
        std::vector<Task<int>> kept;
        std::vector<Task<int>> dropped;
        for (int i = 0; i < COUNT; ++i)
            (i % 2 == 0 ? kept : dropped).push_back(std::move(tasks[i]));
        std::thread sending([&] {
            for (int i = 0; i < COUNT; i += 2)
                (void)senders[i].send(i);
        });
        // Clearing the vector drops each odd-index handle on this thread, racing the sends on the
        // odd channels.
        std::thread dropping([&] { dropped.clear(); });
        std::thread closing([&] {
            for (int i = 1; i < COUNT; i += 2)
                (void)senders[i].send(i);
        });
        sending.join();
        dropping.join();
        closing.join();
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(block_on(kept[i]), static_cast<int>(2 * i) + 1);
    }
    // Every frame's Tracked is gone, whether its task completed or was cancelled.
    EXPECT_EQ(life.alive, 0);
}

TEST(TaskThreaded, AStormOfWakesNeverPollsATaskTwiceAtOnce) {
    struct Shared {
        std::atomic<bool> in_poll{false};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> stop{false};
        std::atomic<int> polls{0};
        std::mutex mutex;
        std::condition_variable waits;
        bool waiting = false;  // a poll has left its waker and answered pending
        Waker waker;
    };
    struct Storm {
        Shared* shared;
        Poll<int> poll(Context& cx) {
            // If another poll of the same task is still inside, exchange finds true and records
            // the overlap.
            if (shared->in_poll.exchange(true))
                shared->overlapped = true;
            int polls = ++shared->polls;
            {
                std::lock_guard lock(shared->mutex);
                // The waker is replaced on each poll, so wakers copied later belong to this poll.
                shared->waker = cx.waker();
            }
            // stop is read after the waker is stored: a wake sent after stop is set brings a poll
            // that reads true.
            bool stop = shared->stop.load();
            shared->in_poll = false;
            if (stop)
                return polls;
            {
                std::lock_guard lock(shared->mutex);
                shared->waiting = true;
            }
            shared->waits.notify_all();
            return pending;
        }
    };
    Shared shared;
    WorkerPool pool(4);
    auto [runnable, task] = spawn(Storm{&shared}, pool.schedule_fn(), here());
    runnable.schedule();
    {
        // Wakes before the first poll find no waker and are lost: the storm starts once the
        // task waits, so that the last wake below always brings a poll that sees the stop.
        std::unique_lock lock(shared.mutex);
        // The first poll has answered pending and left its waker, so the wakes below reach a
        // registered waker.
        ASSERT_TRUE(shared.waits.wait_for(lock, std::chrono::seconds(60), [&] { return shared.waiting; }));
    }
    auto wake = [&] {
        Waker waker;
        {
            std::lock_guard lock(shared.mutex);
            // The waker is copied under the lock and woken outside it, so the wake can run the
            // scheduler without holding shared.mutex.
            waker = shared.waker;
        }
        waker.wake_by_ref();
    };
    std::vector<std::thread> wakers;
    for (int t = 0; t < 4; ++t)
        wakers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                wake();
        });
    for (auto& thread : wakers)
        thread.join();
    shared.stop = true;
    // This last wake, sent after stop, brings a poll that completes the task.
    wake();
    int polls = block_on(task);
    EXPECT_FALSE(shared.overlapped);
    EXPECT_GE(polls, 2);
    // There are at most 4 × 2000 + 1 wakes, each bringing at most one poll, plus the first poll.
    // Merged wakes only lower the count.
    EXPECT_LE(polls, 8001 + 1);
}

TEST(TaskThreaded, LocalTasksDroppedFromOtherThreadsAreDestroyedOnTheirOwnThread) {
    constexpr int COUNT = 200;
    Queue main_queue;
    std::atomic<int> destroyed_here{0};
    std::atomic<int> destroyed_elsewhere{0};
    // Counts where the one live copy is destroyed; moved-from copies count nowhere.
    struct Record {
        Record(std::atomic<int>* at_home, std::atomic<int>* abroad)
            : owner(std::this_thread::get_id()), here(at_home), elsewhere(abroad) {}
        // The source's `here` pointer is taken, so only the live copy counts its destruction.
        Record(Record&& other) noexcept
            : owner(other.owner), here(std::exchange(other.here, nullptr)), elsewhere(other.elsewhere) {}
        ~Record() {
            if (here)
                ++(std::this_thread::get_id() == owner ? *here : *elsewhere);
        }
        std::thread::id owner;
        std::atomic<int>* here;
        std::atomic<int>* elsewhere;
    };
    auto body = [](Record record, oneshot::Receiver<int> receiver) -> Future<void> {
        // Moved into the frame, so the record dies when the frame is destroyed.
        Record held = std::move(record);
        std::optional<int> value = co_await receiver;
        (void)value;
    };
    std::vector<Task<void>> tasks;
    std::vector<oneshot::Sender<int>> senders;
    for (int i = 0; i < COUNT; ++i) {
        auto [sender, receiver] = oneshot::channel<int>();
        auto [runnable, task] = spawn_local(body(Record(&destroyed_here, &destroyed_elsewhere), std::move(receiver)),
                                            main_queue.schedule_fn(), here());
        runnable.schedule();
        tasks.push_back(std::move(task));
        senders.push_back(std::move(sender));
    }
    // Each task is polled once and waits on its receiver.
    main_queue.run_all();
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < COUNT; ++i) {
            if (i % 2 == 0)
                (void)senders[i].send(i);
            else
                tasks[i] = Task<void>::ready();  // drops (cancels) the running task
        }
        done = true;
    });
    // The main thread keeps running its queue while the other thread works.
    while (!done.load())
        main_queue.run_all();
    other.join();
    // A run queued after the last loop pass is drained here.
    main_queue.run_all();
    EXPECT_EQ(destroyed_elsewhere.load(), 0);
    // Every frame was destroyed on the main thread, whether its task completed after a send or was
    // cancelled.
    EXPECT_EQ(destroyed_here.load(), COUNT);
    tasks.clear();
}

TEST(TaskThreaded, ParkerAndWakerHandOffBetweenThreads) {
    Parker parker;
    Unparker unparker = parker.unparker();
    std::atomic<int> turn{0};
    constexpr int ROUNDS = 2000;
    std::thread other([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            turn.fetch_add(1);
            unparker.unpark();
        }
    });
    // An unpark that falls between two parks, or merges with another, costs at most a 1 ms
    // timeout: the loop ends only on the count.
    while (turn.load() < ROUNDS)
        parker.park_timeout(std::chrono::milliseconds(1));
    other.join();
    EXPECT_EQ(turn.load(), ROUNDS);
}

}  // namespace
}  // namespace task_runtime
