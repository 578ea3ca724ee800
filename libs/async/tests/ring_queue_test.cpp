#include <vector>

#include <gtest/gtest.h>

#include "async/detail/ring_queue.hpp"

namespace {

std::vector<int> contents(const async::detail::RingQueue<int>& queue) {
  std::vector<int> values;
  queue.for_each([&](int value) { values.push_back(value); });
  return values;
}

// Values pass through a ring whose head has moved past its end: they come out, and are visited, front
// first, across the ring's growth and after a clear.
TEST(RingQueue, KeepsOrderAcrossWrapGrowthAndClear) {
  async::detail::RingQueue<int> queue;
  for (int i = 0; i < 6; ++i) queue.push_back(i);
  for (int i = 0; i < 4; ++i) queue.pop_front();
  for (int i = 6; i < 12; ++i) queue.push_back(i);  // wraps, then grows from a moved head
  EXPECT_EQ(contents(queue), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
  queue.push_back(12);
  EXPECT_EQ(queue.front(), 4);
  EXPECT_EQ(contents(queue).back(), 12);

  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(contents(queue).empty());
  queue.push_back(20);
  queue.push_back(21);
  EXPECT_EQ(contents(queue), (std::vector<int>{20, 21}));
  EXPECT_EQ(queue.front(), 20);
}

}  // namespace
