// The pending share-open queue on a clock the test moves: ids, order, taking once, the 120 s lifetime
// and the 32-entry bound.
#include "deeplink2-plugin/pending.hpp"

#include <gtest/gtest.h>

namespace deeplink2_plugin {
namespace {

using namespace std::chrono_literals;

ShareOpenRequest account(int n) {
  return share_open::Account{"3f2c1d9e-8b7a-4c6d-9e5f-0a1b2c3d4e" + std::to_string(10 + n)};
}

TEST(PendingShareOpensTest, IdsOrderLifetimeAndBound) {
  std::chrono::steady_clock::time_point now{};
  PendingShareOpens queue([&] { return now; });
  EXPECT_EQ(*queue.list(), std::vector<std::string>{});

  auto first = *queue.push(account(1));
  auto second = *queue.push(account(2));
  EXPECT_TRUE(validate_share_open_id(first));
  EXPECT_NE(first, second);
  EXPECT_EQ(*queue.list(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(*queue.take(first), account(1));
  EXPECT_EQ(*queue.take(first), std::nullopt);  // taken once
  EXPECT_EQ(*queue.take("not-an-id"), std::nullopt);
  EXPECT_EQ(*queue.take("00000000-0000-0000-0000-000000000000"), std::nullopt);

  now += 119s;
  EXPECT_EQ(*queue.list(), std::vector<std::string>{second});
  now += 1s;  // 120 s after it was queued
  EXPECT_EQ(*queue.take(second), std::nullopt);
  EXPECT_EQ(*queue.list(), std::vector<std::string>{});

  std::vector<std::string> ids;
  for (int i = 0; i < 33; ++i) ids.push_back(*queue.push(account(i)));
  auto listed = *queue.list();
  EXPECT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed.front(), ids[1]);
  EXPECT_EQ(*queue.take(ids[0]), std::nullopt);  // evicted by the 33rd
  EXPECT_EQ(*queue.take(ids[32]), account(32));
}

}  // namespace
}  // namespace deeplink2_plugin
