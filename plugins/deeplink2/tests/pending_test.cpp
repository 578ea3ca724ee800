// The pending queues on a clock the test moves: ids, order, taking once, the 120 s lifetime, the
// 32-entry bound, and a lock broken for good.
#include "deeplink2-plugin/pending.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

namespace deeplink2_plugin {
namespace {

using namespace std::chrono_literals;

TEST(PendingDeepLinksTest, OrderLifetimeBoundAndRepeats) {
  std::chrono::steady_clock::time_point now{};
  PendingDeepLinks queue([&] { return now; });
  auto integration = [](int n) { return DeepLink{IntegrationCallbackSearch{std::to_string(n), "success"}}; };

  ASSERT_TRUE(queue.push(integration(1)));
  ASSERT_TRUE(queue.push(integration(1)));  // no de-duplication
  now += 60s;
  ASSERT_TRUE(queue.push(integration(2)));
  now += 59s;  // the first two at 119 s
  EXPECT_EQ(*queue.take_all(), (std::vector<DeepLink>{integration(1), integration(1), integration(2)}));
  EXPECT_EQ(*queue.take_all(), std::vector<DeepLink>{});

  ASSERT_TRUE(queue.push(integration(3)));
  ASSERT_TRUE(queue.push(integration(4)));
  now += 120s;
  EXPECT_EQ(*queue.take_all(), std::vector<DeepLink>{});  // gone at 120 s

  for (int i = 0; i < 33; ++i) ASSERT_TRUE(queue.push(integration(i)));
  auto taken = *queue.take_all();
  ASSERT_EQ(taken.size(), 32u);
  EXPECT_EQ(taken.front(), integration(1));  // the first was evicted by the 33rd
  EXPECT_EQ(taken.back(), integration(32));
}

TEST(PendingDeepLinksTest, AnOperationThatEndsAbnormallyBreaksTheLockForGood) {
  detail::ExpiringQueue<int> queue(steady_pending_clock());
  EXPECT_TRUE(queue.locked([](auto&, auto) { return 1; }));
  EXPECT_THROW((void)queue.locked([](auto&, auto) -> int { throw std::runtime_error("broken"); }), std::runtime_error);
  EXPECT_FALSE(queue.locked([](auto&, auto) { return 1; }));
  EXPECT_FALSE(queue.locked([](auto&, auto) { return 1; }));
}

}  // namespace
}  // namespace deeplink2_plugin
