/*
 * Tests that env_var returns the value as text only when the variable is set and valid UTF-8, and
 * NotUnicode or NotPresent otherwise. env_var_present counts any set variable, empty or not.
 * ScopedEnv restores every touched variable afterwards.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include "qorx_testing/test_support.hpp"

namespace qorx::platform {
namespace {

using qorx::testing::ScopedEnv;

TEST(Env, ValuesAreTextOnlyWhenSetAndValidUtf8) {
    ScopedEnv env;
    env.set("QORX_TEST_TEXT", "  Привет ");
    env.set("QORX_TEST_EMPTY", "");
    env.set("QORX_TEST_BYTES", "bad\xff");
    env.unset("QORX_TEST_UNSET");

    // The value comes back untrimmed, with its spaces as they were set.
    EXPECT_EQ(env_var("QORX_TEST_TEXT"), "  Привет ");
    EXPECT_EQ(env_var("QORX_TEST_EMPTY"), "");
    EXPECT_EQ(env_var("QORX_TEST_BYTES"), std::unexpected(EnvVarError::NotUnicode));
    EXPECT_EQ(env_var("QORX_TEST_UNSET"), std::unexpected(EnvVarError::NotPresent));
    // Names are case-sensitive.
    EXPECT_EQ(env_var("qorx_test_text"), std::unexpected(EnvVarError::NotPresent));

    EXPECT_TRUE(env_var_present("QORX_TEST_EMPTY"));
    // Present even though its value is not valid UTF-8.
    EXPECT_TRUE(env_var_present("QORX_TEST_BYTES"));
    EXPECT_FALSE(env_var_present("QORX_TEST_UNSET"));
}

}  // namespace
}  // namespace qorx::platform
