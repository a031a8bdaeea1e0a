/*
 * Tests coroutine futures: a body starts only when polled, each poll resumes only the innermost
 * pending await, the poll's waker reaches the awaited value, and destroying a suspended future
 * destroys every nested frame and awaited temporary. Gate stays pending until opened and counts
 * its polls; LifeCount and Tracked count live objects. It also checks that async_fn keeps lambda
 * captures alive, that join_all keeps input order and skips finished futures, and that polling a
 * completed future is fatal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_runtime/future.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using testing::Gate;
using testing::GateState;
using testing::LifeCount;
using testing::poll_once;
using testing::Tracked;

// `resumed` counts how many times the code past the await has run.
Future<int> add_after_gate(Gate gate, int a, int b, int* resumed) {
    co_await gate;
    ++*resumed;
    co_return a + b;
}

Future<int> twice(Gate gate, int* resumed) {
    // Only creates the inner future; its body first runs when the outer one awaits it.
    auto inner = add_after_gate(std::move(gate), 1, 2, resumed);
    int value = co_await inner;
    co_return value * 2;
}

TEST(Future, BodyRunsOnlyWhenPolledAndResumesOnlyWhenItsAwaitIsReady) {
    bool started = false;
    // A capture-less lambda coroutine, so its frame holds only the parameter.
    auto body = [](bool* flag) -> Future<int> {
        *flag = true;
        co_return 7;
    };
    Future<int> future = body(&started);
    EXPECT_FALSE(started);
    auto result = poll_once(future);
    EXPECT_TRUE(started);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.take(), 7);

    auto gate = std::make_shared<GateState>();
    int resumed = 0;
    Future<int> outer = twice(Gate(gate), &resumed);
    EXPECT_TRUE(poll_once(outer).is_pending());
    EXPECT_TRUE(poll_once(outer).is_pending());
    // Each poll only re-polls the innermost await; the bodies stay suspended.
    EXPECT_EQ(gate->polls, 2);
    // Two pending polls reached the gate twice while neither body moved past its await.
    EXPECT_EQ(resumed, 0);
    gate->open_and_wake();
    auto done = poll_once(outer);
    ASSERT_TRUE(done.is_ready());
    // The inner body gives 1 + 2 = 3, and the outer doubles it to 6.
    EXPECT_EQ(done.take(), 6);
    EXPECT_EQ(resumed, 1);
}

TEST(Future, WakerOfThePollReachesTheAwaitedValue) {
    auto gate = std::make_shared<GateState>();
    int resumed = 0;
    Future<int> future = add_after_gate(Gate(gate), 2, 2, &resumed);
    int wakes = 0;
    static constexpr RawWakerVTable COUNTING{
        [](const void* data) {
            return RawWaker{data, &COUNTING};
        },
        [](const void* data) { ++*static_cast<int*>(const_cast<void*>(data)); },
        [](const void* data) { ++*static_cast<int*>(const_cast<void*>(data)); },
        [](const void*) {},
    };
    // The waker's data is the local `wakes`; COUNTING's clone shares it, so every copy counts into
    // the same int.
    Waker waker(RawWaker{&wakes, &COUNTING});
    Context cx(waker);
    EXPECT_TRUE(future.poll(cx).is_pending());
    gate->open_and_wake();
    // Opening the gate wakes the waker the pending poll stored, giving one wake.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(future.poll(cx).take(), 4);
}

Future<void> hold_then_wait(Tracked held, Gate gate) {
    // A second Tracked alive across the await, beside the parameter.
    Tracked local = held;
    co_await gate;
}

Future<void> nest(LifeCount* count, Gate gate) {
    Tracked outer_local(count);
    auto inner = hold_then_wait(Tracked(count), std::move(gate));
    co_await inner;
}

TEST(Future, DestroyingASuspendedFutureDestroysEveryFrameItHolds) {
    LifeCount count;
    auto gate = std::make_shared<GateState>();
    {
        Future<void> future = nest(&count, Gate(gate));
        EXPECT_TRUE(poll_once(future).is_pending());
        EXPECT_EQ(count.alive, 3);  // the outer local, the inner parameter and its copy
    }
    EXPECT_EQ(count.alive, 0);
    // The gate's stored waker is the only thing left, and it wakes nothing.
    EXPECT_EQ(gate.use_count(), 1);
}

Future<Tracked> make_tracked(LifeCount* count, int value) { co_return Tracked(count, value); }

// Each awaited future is a temporary of its full expression; the count at the end shows each
// Tracked it makes is destroyed once.
Future<int> await_temporaries(LifeCount* count) {
    Tracked first = co_await make_tracked(count, 1);
    int second = (co_await make_tracked(count, 2)).value();
    co_return first.value() + second;
}

// Declared here because its definition comes after this test's helper.
Future<int> value_after(Gate gate, int value);

Future<int> await_suspending_temporary(std::shared_ptr<GateState> gate) {
    int value = co_await value_after(Gate(gate), 5);
    co_return value;
}

TEST(Future, AwaitedTemporariesAreDestroyedExactlyOnce) {
    LifeCount count;
    {
        Future<int> future = await_temporaries(&count);
        EXPECT_EQ(poll_once(future).take(), 3);
    }
    EXPECT_EQ(count.alive, 0);

    auto gate = std::make_shared<GateState>();
    Future<int> suspended = await_suspending_temporary(gate);
    EXPECT_TRUE(poll_once(suspended).is_pending());
    gate->open_and_wake();
    EXPECT_EQ(poll_once(suspended).take(), 5);
    // Destroying the frame drops its Gate copy, leaving the test's pointer as the only owner.
    suspended.reset();
    EXPECT_EQ(gate.use_count(), 1);
}

TEST(Future, AsyncFnKeepsTheLambdaCapturesAlive) {
    auto text = std::make_shared<std::string>("captured");
    auto gate = std::make_shared<GateState>();
    // The lambda passed to async_fn is a temporary, yet its captures must last as long as the
    // future.
    Future<std::size_t> future = async_fn([text, gate]() -> Future<std::size_t> {
        Gate g(gate);
        co_await g;
        co_return text->size();
    });
    std::weak_ptr<std::string> watch = text;
    text.reset();
    EXPECT_TRUE(poll_once(future).is_pending());
    // The lambda's copy of the pointer still holds the string after the test's own was reset.
    EXPECT_FALSE(watch.expired());
    gate->open_and_wake();
    EXPECT_EQ(poll_once(future).take(), 8u);
    future.reset();
    // Resetting the future destroys the kept lambda and with it the last owner of the string.
    EXPECT_TRUE(watch.expired());
}

Future<int> value_after(Gate gate, int value) {
    co_await gate;
    co_return value;
}

TEST(Future, JoinAllCompletesWhenEveryFutureHasInOrder) {
    auto first = std::make_shared<GateState>();
    auto second = std::make_shared<GateState>();
    std::vector<Future<int>> futures;
    futures.push_back(value_after(Gate(first), 10));
    futures.push_back(value_after(Gate(second), 20));
    auto joined = join_all(std::move(futures));
    EXPECT_TRUE(poll_once(joined).is_pending());
    second->open_and_wake();
    EXPECT_TRUE(poll_once(joined).is_pending());
    // The second gate was polled once while closed and once after opening, where its future
    // finished.
    EXPECT_EQ(second->polls, 2);
    first->open_and_wake();
    auto result = poll_once(joined);
    ASSERT_TRUE(result.is_ready());
    // Outputs come in the order of the input vector, not the order in which the futures finished.
    EXPECT_EQ(result.take(), (std::vector<int>{10, 20}));
    // The finished future was not polled again.
    EXPECT_EQ(second->polls, 2);

    // An empty list has nothing to wait for, so it is ready at the first poll.
    auto none = join_all(std::vector<Future<void>>{});
    EXPECT_TRUE(poll_once(none).is_ready());
}

TEST(FutureDeathTest, PollingAfterCompletionIsFatal) {
    auto body = []() -> Future<int> { co_return 1; };
    // EXPECT_DEATH runs the block in a child process; the second poll must end it with this
    // message.
    EXPECT_DEATH(
        {
            Future<int> future = body();
            (void)poll_once(future);
            (void)poll_once(future);
        },
        "future polled after it completed");
}

}  // namespace
}  // namespace task_runtime
