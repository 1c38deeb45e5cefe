/*
 * Checks the two kinds of SystemError. One is built from an errno, and its text is the system
 * message followed by "(os error N)". The other is custom: it keeps its fixed text, reports code 0
 * and takes its kind from the argument.
 */
#include "platform/system_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace qorx::platform {
namespace {

TEST(SystemError, DisplayTextCarriesTheMessageAndTheCode) {
    const auto not_found = SystemError::from_errno(ENOENT);
    EXPECT_EQ(not_found.text(), "No such file or directory (os error 2)");
    EXPECT_TRUE(not_found.is_not_found());
    EXPECT_EQ(SystemError::from_errno(ETXTBSY).text(), "Text file busy (os error 26)");
    EXPECT_FALSE(SystemError::from_errno(EACCES).is_not_found());
}

TEST(SystemError, OwnErrorsHaveTheirFixedTextAndNoCode) {
    const auto error = SystemError::custom(ErrorKind::NotFound, "program not found");
    EXPECT_EQ(error.text(), "program not found");
    EXPECT_EQ(error.code(), 0);
    EXPECT_TRUE(error.is_not_found());
}

}  // namespace
}  // namespace qorx::platform
