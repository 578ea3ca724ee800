#include <gtest/gtest.h>

#include "db-app/e2ee/cooperative.hpp"

namespace {

using db_app::CancelSignal;
using db_app::CooperativeContext;

TEST(CooperativeContext, EveryCheckRaisesTheCounterOnceAndASetSignalCancelsFromThenOn) {
  std::atomic<std::uint64_t> count{0};
  CancelSignal cancel;
  const CooperativeContext context(count, cancel);
  const auto check = context.cancel_check();
  EXPECT_TRUE(context.checkpoint().has_value());
  EXPECT_FALSE(check());
  EXPECT_EQ(count.load(), 2u);

  cancel.cancel();  // through any copy of the signal
  const auto stopped = context.checkpoint();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().to_string(), "encrypted replica operation was cancelled");
  EXPECT_TRUE(check());
  EXPECT_TRUE(context.signal().is_cancelled());
  EXPECT_EQ(count.load(), 4u);  // a failing check counts as well
}

}  // namespace
