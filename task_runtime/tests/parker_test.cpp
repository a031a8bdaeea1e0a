/*
 * Tests the parker and the blocking helpers. A Parker keeps at most one wake token, which a later
 * park consumes. block_on and block_on_until poll a future on the calling thread and park between
 * polls until its waker fires or the deadline passes. CountingFuture counts every poll and, under
 * a shared mutex, checks `done` and leaves its waker, so another thread can set `done` and take
 * the waker without the wake slipping between the two.
 */
#include <gtest/gtest.h>

#include <thread>

#include "task_runtime/block.hpp"
#include "task_runtime/oneshot.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using namespace std::chrono_literals;

TEST(Parker, AnUnparkBeforeTheParkIsKept) {
    Parker parker;
    parker.unparker().unpark();
    parker.unparker().unpark();  // tokens do not add up
    // The two unparks left one token: this zero-length park takes it and answers true, and the
    // next finds none.
    EXPECT_TRUE(parker.park_timeout(0ns));
    EXPECT_FALSE(parker.park_timeout(0ns));
    // The parker's waker unparks it like the unparker does, so the park below finds a token and
    // returns.
    parker.waker().wake_by_ref();
    parker.park();  // returns at once
    // No token is left, so the park runs out its 1 ms and answers false.
    EXPECT_FALSE(parker.park_timeout(1ms));
    // A huge timeout does not overflow the deadline.
    parker.unparker().unpark();
    EXPECT_TRUE(parker.park_timeout(Duration::max()));
}

// Counts its polls; completes once `done` holds.
struct CountingFuture {
    std::atomic<bool>* done;
    int polls = 0;
    Waker* stored;
    std::mutex* mutex;
    Poll<int> poll(Context& cx) {
        ++polls;
        // Holding the lock across the check of `done` and the store of the waker means the waking
        // thread sees either done already read or a fresh waker.
        std::lock_guard lock(*mutex);
        if (done->load())
            return polls;
        *stored = cx.waker();
        return pending;
    }
};

TEST(Block, BlockOnPollsOnTheCallingThreadUntilReady) {
    auto [sender, receiver] = oneshot::channel<int>();
    std::thread sending([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(5ms);
        (void)s.send(11);
    });
    // The first poll finds no value and parks; the send after 5 ms wakes it, and the second poll
    // reads 11.
    EXPECT_EQ(block_on(receiver), std::optional<int>(11));
    sending.join();
}

TEST(Block, BlockOnUntilGivesUpAtTheDeadlineWithoutAnotherPoll) {
    std::atomic<bool> done{false};
    std::mutex mutex;
    Waker stored;
    CountingFuture never{&done, 0, &stored, &mutex};
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(block_on_until(never, started + 20ms).is_pending());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
    // One poll: the first one left it pending, no wake came, and reaching the deadline did not
    // bring a last poll.
    EXPECT_EQ(never.polls, 1);

    // A wake-up before the deadline leads to another poll.
    CountingFuture woken{&done, 0, &stored, &mutex};
    std::thread waking([&] {
        std::this_thread::sleep_for(5ms);
        Waker waker;
        {
            std::lock_guard lock(mutex);
            // `done` is set and the waker taken in one locked step that pairs with poll's, and the
            // wake is sent after the lock is released.
            done = true;
            waker = std::move(stored);
        }
        std::move(waker).wake();
    });
    auto result = block_on_until(woken, std::chrono::steady_clock::now() + 10s);
    waking.join();
    ASSERT_TRUE(result.is_ready());
    // The first poll counted 1 and left pending; the wake brought a second poll that saw `done`
    // and answered its count, 2.
    EXPECT_EQ(result.take(), 2);
}

}  // namespace
}  // namespace task_runtime
