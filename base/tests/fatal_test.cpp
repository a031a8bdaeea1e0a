#include "base/fatal.hpp"

#include <gtest/gtest.h>

namespace {

// The message, then where it was raised, nothing else: tests elsewhere match these lines.
TEST(FatalDeathTest, WritesTheMessageAndWhereItWasRaised) {
    EXPECT_DEATH(base::fatal("invariant broken"), "^invariant broken\n    at .*fatal_test\\.cpp:[0-9]+:[0-9]+\n$");
    EXPECT_DEATH(base::ensure(false, "must hold"), "^must hold\n    at .*fatal_test\\.cpp:[0-9]+:[0-9]+\n$");
}

TEST(Fatal, EnsureReturnsWhenTheConditionHolds) { base::ensure(true, "never written"); }

}  // namespace
