/*
 * Tests of the channel made by channel_new. A send returns nothing when it succeeds and hands the
 * message back when it fails. recv_timeout yields a value, ChannelTimeout or ChannelClosed. The
 * tests cover delivery order, closing once every sender copy is released, telling a timeout from a
 * close, a bounded capacity that blocks senders, and order under several sending threads.
 */
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qorx::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsClosedOnceEverySenderIsReleased) {
    auto [sender, receiver] = channel_new<int>();
    // A copy counts as a sender of its own, so the channel stays open until both the original and
    // the copy are released.
    ChannelSender<int> copy = sender;
    EXPECT_FALSE(sender.send(1).has_value());
    EXPECT_FALSE(copy.send(2).has_value());
    sender.release();
    // Sending through the remaining copy still succeeds after the first sender has been released.
    EXPECT_FALSE(copy.send(3).has_value());
    copy.release();

    // Everything sent before the last sender went is still delivered first.
    for (int expected : {1, 2, 3}) {
        auto got = receiver.recv_timeout(100ms);
        ASSERT_TRUE(std::holds_alternative<int>(got));
        EXPECT_EQ(std::get<int>(got), expected);
    }
    // Closed is reported only after every queued message has been taken.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.recv_timeout(100ms)));
}

TEST(Channel, TellsATimeOutFromAClosedChannel) {
    auto [sender, receiver] = channel_new<int>();
    const auto start = std::chrono::steady_clock::now();
    // With a sender still alive, an empty channel times out rather than reporting closed, and only
    // after the full wait.
    EXPECT_TRUE(std::holds_alternative<ChannelTimeout>(receiver.recv_timeout(50ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // A receiver blocked in its wait wakes up when the last sender goes away elsewhere.
    std::thread closer([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.release();
    });
    // The 10 s bound is a safety net; only a receiver that missed the wake-up would run into it.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.recv_timeout(10s)));
    closer.join();
}

TEST(Channel, SendFailsAndHandsTheMessageBackOnceTheReceiverIsReleased) {
    auto [sender, receiver] = channel_new<std::string>();
    ASSERT_FALSE(sender.send("queued").has_value());
    receiver.release();
    // Once the receiver is gone, send fails and returns the exact message it was given.
    auto returned = sender.send("late");
    ASSERT_TRUE(returned.has_value());
    EXPECT_EQ(*returned, "late");
}

TEST(Channel, ABoundedChannelHoldsASenderAtItsCapacityUntilTheReceiverTakes) {
    constexpr int kCapacity = 3;
    auto [sender, receiver] = channel_new<int>(kCapacity);
    std::atomic<int> sent{0};
    // The filler owns a copy of the sender and stops if a send hands its message back.
    std::thread filler([&sent, s = sender]() mutable {
        for (int i = 0; i < 10; ++i) {
            if (s.send(i)) {
                return;
            }
            ++sent;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sent < kCapacity && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Extra time in which an unenforced capacity would let the filler go past three.
    std::this_thread::sleep_for(100ms);
    // Exactly kCapacity sends succeed; the next one blocks while the queue is full.
    EXPECT_EQ(sent, kCapacity);

    // What the receiver takes lets the sender go on, in order.
    for (int expected = 0; expected < 10; ++expected) {
        auto got = receiver.recv_timeout(10s);
        ASSERT_TRUE(std::holds_alternative<int>(got));
        EXPECT_EQ(std::get<int>(got), expected);
    }
    filler.join();
    EXPECT_EQ(sent, 10);

    // A sender held at the capacity gets its message back once the receiver goes.
    for (int i = 0; i < kCapacity; ++i) {
        // Fills the queue again, so the next send blocks.
        ASSERT_FALSE(sender.send(i).has_value());
    }
    std::thread releaser([&receiver] {
        std::this_thread::sleep_for(50ms);
        receiver.release();
    });
    // Blocks until the releaser drops the receiver about 50 ms later, then returns 99 unsent.
    const auto returned = sender.send(99);
    releaser.join();
    ASSERT_TRUE(returned.has_value());
    EXPECT_EQ(*returned, 99);
}

TEST(Channel, ManySendersOnOtherThreadsKeepEachSendersOrder) {
    constexpr int kSenders = 4;
    constexpr int kMessages = 5000;
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{3}}) {
        auto [sender, receiver] = channel_new<std::pair<int, int>>(capacity);
        std::vector<std::thread> threads;
        for (int s = 0; s < kSenders; ++s) {
            // Each thread owns its own sender copy; releasing the main copy below leaves the close
            // to the last thread that finishes.
            threads.emplace_back([s, mine = sender]() mutable {
                for (int i = 0; i < kMessages; ++i) {
                    mine.send({s, i});
                }
            });
        }
        sender.release();

        std::vector<int> next(kSenders, 0);
        int total = 0;
        for (;;) {
            // A timeout here is neither closed nor a pair, so the assertion below fails the test
            // instead of letting it loop.
            auto got = receiver.recv_timeout(5s);
            if (std::holds_alternative<ChannelClosed>(got)) {
                break;
            }
            ASSERT_TRUE((std::holds_alternative<std::pair<int, int>>(got)));
            auto [s, i] = std::get<std::pair<int, int>>(got);
            // Only the order within each sender is checked; messages from different senders may
            // interleave.
            EXPECT_EQ(i, next[s]++);
            ++total;
        }
        EXPECT_EQ(total, kSenders * kMessages) << "capacity " << capacity;
        for (auto& thread : threads) {
            thread.join();
        }
    }
}

}  // namespace
}  // namespace qorx::platform
