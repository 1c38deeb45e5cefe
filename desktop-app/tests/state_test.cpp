/*
 * Tests Locked and clear_active_download from the app state. Locked runs a function on the value
 * it guards and returns an empty result instead once a holder has thrown inside it; poison from
 * locked_support causes that throw on purpose. The fixture records an active download with an id
 * and reads the id back, which shows that clearing removes only a matching record.
 */
#include "app/state.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "locked_support.hpp"

namespace qorx::app {
namespace {

using testing::poison;

TEST(Locked, RunsTheFunctionWithTheValueAndGivesItsResult) {
    Locked<int> counter(41);
    // with_locked passes the value by reference, so the increment is stored, and it returns the
    // function's result as well.
    auto result = counter.with_locked([](int& value) { return ++value; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
    EXPECT_FALSE(counter.is_poisoned());
}

TEST(Locked, AHolderThatThrowsPoisonsTheLockForEveryLaterLocker) {
    Locked<int> counter(0);
    poison(counter);
    EXPECT_TRUE(counter.is_poisoned());
    bool ran = false;
    // Two attempts show that the poisoned state lasts past the first refused call and that the
    // function is never run.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = counter.with_locked([&](int& value) {
            ran = true;
            return value;
        });
        EXPECT_FALSE(result);
    }
    EXPECT_FALSE(ran);
}

TEST(Locked, ALockWithoutDataIsPoisonedTheSameWay) {
    Locked<NoData> lock;
    // With NoData the function takes no argument, and the result still tells success from poison.
    EXPECT_TRUE(lock.with_locked([] {}));
    poison(lock);
    EXPECT_FALSE(lock.with_locked([] {}));
}

class ClearActiveDownload : public ::testing::Test {
  protected:
    // Each record gets a new cancel flag and the given job id, replacing any record already there.
    void record(std::uint64_t job_id) {
        ASSERT_TRUE(state_.active_download.with_locked([&](std::optional<ActiveDownload>& active) {
            active = ActiveDownload{core::CancelFlag::create(), job_id};
        }));
    }
    std::optional<std::uint64_t> recorded_id() {
        auto id = state_.active_download.with_locked(
            [](std::optional<ActiveDownload>& active) -> std::optional<std::uint64_t> {
                if (active) {
                    return active->job_id;
                }
                return std::nullopt;
            });
        // The outer empty result (a poisoned lock) and an empty record both read as no id.
        return id ? *id : std::nullopt;
    }
    AppState state_;
};

// A wrong id leaves the record alone. Clearing an id that is already gone changes nothing.
TEST_F(ClearActiveDownload, RemovesOnlyTheRecordWithTheGivenId) {
    record(7);
    clear_active_download(state_, 6);
    EXPECT_EQ(recorded_id(), 7u);
    clear_active_download(state_, 7);
    EXPECT_EQ(recorded_id(), std::nullopt);
    clear_active_download(state_, 7);
    EXPECT_EQ(recorded_id(), std::nullopt);
}

}  // namespace
}  // namespace qorx::app
