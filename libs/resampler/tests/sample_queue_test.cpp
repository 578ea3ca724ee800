#include "resampler/sample_queue.hpp"

#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace resampler {
namespace {

// Samples keep their order through any mix of pushes, appends and takes, across the compactions.
TEST(SampleQueue, KeepsOrderAcrossCompactionsLikeADeque) {
  SampleQueue queue;
  std::deque<float> expected;
  std::mt19937 random(7);
  float next = 0;
  for (int step = 0; step < 20000; ++step) {
    switch (random() % 4) {
      case 0:
        queue.push_back(next);
        expected.push_back(next++);
        break;
      case 1: {
        std::vector<float> run(random() % 700);
        for (auto& x : run) expected.push_back(x = next++);
        queue.append(run);
        break;
      }
      case 2: {
        const std::size_t n = random() % 900;
        const auto taken = queue.take_front(n);
        ASSERT_EQ(taken.size(), std::min(n, expected.size()));
        for (float x : taken) {
          ASSERT_EQ(x, expected.front());
          expected.pop_front();
        }
        break;
      }
      default: {
        const std::size_t n = random() % 900;
        const auto front = queue.front(n);
        ASSERT_EQ(front.size(), std::min(n, expected.size()));
        for (std::size_t i = 0; i < front.size(); ++i) ASSERT_EQ(front[i], expected[i]);
        queue.pop_front(n);
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(front.size()));
      }
    }
    ASSERT_EQ(queue.size(), expected.size());
  }
}

}  // namespace
}  // namespace resampler
