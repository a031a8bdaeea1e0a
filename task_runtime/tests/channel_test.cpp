/*
 * Tests the oneshot and multi-sender channels: delivery, wakes of a stored waker, the end
 * signalled by dropped senders or receivers, refusals that hand the message back, and ordering
 * across threads. WakeCount gives a waker that counts wakes with no reference counting, since
 * clones share the same object and drop does nothing.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <thread>
#include <variant>

#include "task_runtime/channel.hpp"
#include "task_runtime/oneshot.hpp"
#include "test_support.hpp"

namespace task_runtime {
namespace {

using testing::LifeCount;
using testing::poll_once;
using testing::Tracked;

// A waker that counts its wakes.
struct WakeCount {
    int wakes = 0;
    Waker waker() {
        // Clone returns the same data and table and drop does nothing, so the WakeCount must
        // outlive every clone of its waker.
        static constexpr RawWakerVTable VTABLE{
            [](const void* data) {
                return RawWaker{data, &VTABLE};
            },
            [](const void* data) { ++static_cast<WakeCount*>(const_cast<void*>(data))->wakes; },
            [](const void* data) { ++static_cast<WakeCount*>(const_cast<void*>(data))->wakes; },
            [](const void*) {},
        };
        return Waker(RawWaker{this, &VTABLE});
    }
};

TEST(Oneshot, DeliversOneValueOrNothingWhenTheSenderIsGone) {
    WakeCount count;
    Waker waker = count.waker();
    Context cx(waker);

    auto [sender, receiver] = oneshot::channel<std::string>();
    EXPECT_TRUE(receiver.poll(cx).is_pending());
    EXPECT_FALSE(sender.is_canceled());
    EXPECT_TRUE(sender.send("value").has_value());
    // The pending poll above stored the waker, and the send used it once.
    EXPECT_EQ(count.wakes, 1);
    auto received = receiver.poll(cx);
    ASSERT_TRUE(received.is_ready());
    EXPECT_EQ(received.value(), std::optional<std::string>("value"));

    auto [dropped_sender, waiting] = oneshot::channel<int>();
    EXPECT_TRUE(waiting.poll(cx).is_pending());
    { auto gone = std::move(dropped_sender); }
    // Dropping the only sender wakes the waiting receiver, and its next poll yields nullopt in
    // place of a value.
    EXPECT_EQ(count.wakes, 2);
    EXPECT_EQ(waiting.poll(cx).take(), std::nullopt);

    auto [refused_sender, refused_receiver] = oneshot::channel<int>();
    EXPECT_EQ(refused_receiver.try_recv(), std::nullopt);  // nothing there yet
    { auto gone = std::move(refused_receiver); }
    // Once the receiver is gone, send refuses and hands the value back inside Unsent.
    EXPECT_TRUE(refused_sender.is_canceled());
    auto refused = refused_sender.send(4);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, 4);
}

TEST(Oneshot, AValueNobodyReadsIsDroppedWithTheReceiver) {
    LifeCount life;
    {
        auto [sender, receiver] = oneshot::channel<Tracked>();
        EXPECT_TRUE(sender.send(Tracked(&life)).has_value());
        // The sent value stays in the channel until the receiver is dropped with it unread.
        EXPECT_EQ(life.alive, 1);
    }
    EXPECT_EQ(life.alive, 0);
}

TEST(Channel, UnboundedKeepsOrderAndEndsWhenEverySenderIsGone) {
    WakeCount count;
    Waker waker = count.waker();
    Context cx(waker);
    auto [sender, receiver] = channel::unbounded<int>();
    EXPECT_TRUE(receiver.poll_recv(cx).is_pending());
    auto second_sender = sender;
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(sender.send_blocking(i).has_value());
    // A hundred sends give one wake: the pending poll stored the waker once and no poll ran
    // between the sends.
    EXPECT_EQ(count.wakes, 1);  // the stored waker is used once
    for (int i = 0; i < 100; ++i) {
        auto next = receiver.recv();
        EXPECT_EQ(poll_once(next).take(), std::optional<int>(i));
    }
    { auto gone = std::move(sender); }
    // The copy made above still holds the channel open, so the receiver keeps waiting.
    EXPECT_TRUE(receiver.poll_recv(cx).is_pending());
    { auto gone = std::move(second_sender); }
    EXPECT_EQ(receiver.poll_recv(cx).take(), std::nullopt);
    // With every sender gone, recv_blocking returns nullopt at once instead of blocking.
    EXPECT_EQ(receiver.recv_blocking(), std::nullopt);
}

TEST(Channel, BoundedRefusesWhenFullAndWhenTheReceiverIsGone) {
    LifeCount life;
    auto [sender, receiver] = channel::bounded<Tracked>(1);
    // Capacity 1: the first message fills the slot, so the second is refused as Full and comes
    // back holding value 2.
    EXPECT_TRUE(sender.try_send(Tracked(&life, 1)).has_value());
    auto full = sender.try_send(Tracked(&life, 2));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().reason, channel::TrySendError::Full);
    EXPECT_EQ(full.error().message.value(), 2);

    // A sender blocked on the full channel is released when the receiver goes; the queued
    // message is dropped with it.
    std::thread blocked([&, s = sender]() mutable {
        auto refused = s.send_blocking(Tracked(&life, 3));
        EXPECT_FALSE(refused.has_value());
    });
    // Whether or not the thread has blocked by now, its send is refused once the receiver is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    { auto gone = std::move(receiver); }
    blocked.join();
    // Message 1 went with the receiver and message 3 with the refused result in the thread;
    // message 2 is held in `full`.
    EXPECT_EQ(life.alive, 1);  // only `full`'s message is still alive
    auto closed = sender.try_send(Tracked(&life, 4));
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().reason, channel::TrySendError::Closed);
}

// A refusal of a message with no bytes of its own (what the window's notices send) reads as a
// refusal: the result's has-value flag lies outside the refusal, which is copied in whole (a
// std::pair there left libc++ 16 the pair's padding for the flag).
TEST(Channel, AnEmptyMessageRefusedReadsAsRefused) {
    using Refusal = channel::TrySendRefusal<std::monostate>;
    // Checks that the has-value flag lies past the refusal record.
    EXPECT_GT(sizeof(std::expected<void, Refusal>), sizeof(Refusal));
    auto [sender, receiver] = channel::bounded<std::monostate>(1);
    EXPECT_TRUE(sender.try_send({}).has_value());
    auto full = sender.try_send({});
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().reason, channel::TrySendError::Full);
}

// Two thousand messages pass one slot in order; the producer's lambda owns the only sender, so
// when the thread finishes the sender is dropped and recv_blocking's loop ends.
TEST(ChannelThreaded, BoundedOneSlotPassesEveryMessageAcrossThreads) {
    auto [sender, receiver] = channel::bounded<int>(1);
    constexpr int COUNT = 2000;
    std::thread producer([s = std::move(sender)]() mutable {
        for (int i = 0; i < COUNT; ++i)
            ASSERT_TRUE(s.send_blocking(i).has_value());
    });
    int expected = 0;
    while (auto message = receiver.recv_blocking())
        EXPECT_EQ(*message, expected++);
    EXPECT_EQ(expected, COUNT);
    producer.join();
}

}  // namespace
}  // namespace task_runtime
