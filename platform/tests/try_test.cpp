/*
 * Checks that QORX_TRY and QORX_TRY_VOID unwrap a successful std::expected and otherwise return
 * its error. The error type is a unique_ptr, so the macros must move it, because a copy would not
 * compile.
 */
#include "platform/try.hpp"

#include <expected>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace qorx::platform {
namespace {

// An error that cannot be copied, only moved.
using OwnedError = std::unique_ptr<std::string>;

std::expected<int, OwnedError> number(bool fail) {
    if (fail) {
        return std::unexpected(std::make_unique<std::string>("no number"));
    }
    return 20;
}

std::expected<void, OwnedError> check(bool fail) {
    if (fail) {
        return std::unexpected(std::make_unique<std::string>("check failed"));
    }
    return {};
}

// Each failing step has its own message, so the test can tell which step ended the chain.
std::expected<int, OwnedError> twice_checked(bool fail_number, bool fail_check) {
    QORX_TRY(value, number(fail_number));
    QORX_TRY_VOID(check(fail_check));
    // With both steps passing, 20 doubled gives the 40 that the test expects.
    return value * 2;
}

TEST(Try, GivesTheValueOrPassesOnAMoveOnlyErrorUnchanged) {
    EXPECT_EQ(twice_checked(false, false).value_or(0), 40);

    auto no_number = twice_checked(true, false);
    ASSERT_FALSE(no_number);
    // After being passed on, the error must still own its string and not be a null pointer.
    ASSERT_TRUE(no_number.error());
    EXPECT_EQ(*no_number.error(), "no number");

    auto failed_check = twice_checked(false, true);
    ASSERT_FALSE(failed_check);
    ASSERT_TRUE(failed_check.error());
    EXPECT_EQ(*failed_check.error(), "check failed");
}

}  // namespace
}  // namespace qorx::platform
