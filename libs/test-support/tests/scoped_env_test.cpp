#include "test-support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, RestoresEarlierValuesAndAbsence) {
  ::setenv("BV_SCOPED_SET", "before", 1);
  ::unsetenv("BV_SCOPED_ABSENT");
  {
    ScopedEnv guard;
    // Touching a variable twice must still restore the value from before the first change.
    guard.set("BV_SCOPED_SET", "one").set("BV_SCOPED_SET", "two").set("BV_SCOPED_ABSENT", "now");
    guard.unset("BV_SCOPED_SET");
    EXPECT_EQ(env("BV_SCOPED_SET"), std::nullopt);
    EXPECT_EQ(env("BV_SCOPED_ABSENT"), "now");
  }
  EXPECT_EQ(env("BV_SCOPED_SET"), "before");
  EXPECT_EQ(env("BV_SCOPED_ABSENT"), std::nullopt);
  ::unsetenv("BV_SCOPED_SET");
}

}  // namespace
}  // namespace test_support
