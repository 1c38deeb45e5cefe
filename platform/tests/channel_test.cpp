#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qorx::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsClosedOnceEverySenderIsReleased) {
    auto [sender, receiver] = channel_new<int>();
    ChannelSender<int> copy = sender;
    EXPECT_FALSE(sender.send(1).has_value());
    EXPECT_FALSE(copy.send(2).has_value());
    sender.release();
    EXPECT_FALSE(copy.send(3).has_value());
    copy.release();

    // Everything sent before the last sender went is still delivered first.
    for (int expected : {1, 2, 3}) {
        auto got = receiver.recv_timeout(100ms);
        ASSERT_TRUE(std::holds_alternative<int>(got));
        EXPECT_EQ(std::get<int>(got), expected);
    }
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.recv_timeout(100ms)));
}

TEST(Channel, TellsATimeOutFromAClosedChannel) {
    auto [sender, receiver] = channel_new<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<ChannelTimeout>(receiver.recv_timeout(50ms)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // A receiver blocked in its wait wakes up when the last sender goes away elsewhere.
    std::thread closer([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.release();
    });
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.recv_timeout(10s)));
    closer.join();
}

TEST(Channel, SendFailsAndHandsTheMessageBackOnceTheReceiverIsReleased) {
    auto [sender, receiver] = channel_new<std::string>();
    ASSERT_FALSE(sender.send("queued").has_value());
    receiver.release();
    auto returned = sender.send("late");
    ASSERT_TRUE(returned.has_value());
    EXPECT_EQ(*returned, "late");
}

TEST(Channel, ManySendersOnOtherThreadsKeepEachSendersOrder) {
    constexpr int kSenders = 4;
    constexpr int kMessages = 5000;
    auto [sender, receiver] = channel_new<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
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
        auto got = receiver.recv_timeout(5s);
        if (std::holds_alternative<ChannelClosed>(got)) {
            break;
        }
        ASSERT_TRUE((std::holds_alternative<std::pair<int, int>>(got)));
        auto [s, i] = std::get<std::pair<int, int>>(got);
        EXPECT_EQ(i, next[s]++);
        ++total;
    }
    EXPECT_EQ(total, kSenders * kMessages);
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace
}  // namespace qorx::platform
