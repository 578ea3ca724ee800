#include "rezavoviv-runtime/background/retry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rezavoviv_runtime {
namespace {

using namespace std::chrono_literals;
using async::Duration;

std::vector<Duration> delays(RetryPolicy policy) {
  std::vector<Duration> out;
  while (auto delay = policy.next_delay()) out.push_back(*delay);
  return out;
}

TEST(RetryPolicy, BasesDoubleUpToFiveMinutesWithJitterAndTheConfiguredCount) {
  const auto none = [] { return 0.0; };
  EXPECT_EQ(delays(RetryPolicy(30s, 3, none)), (std::vector<Duration>{30s, 60s, 120s}));
  EXPECT_EQ(delays(RetryPolicy(200s, 3, none)), (std::vector<Duration>{200s, 300s, 300s}));
  EXPECT_EQ(delays(RetryPolicy(600s, 3, none)), (std::vector<Duration>{600s, 300s, 300s}));
  EXPECT_EQ(delays(RetryPolicy(1s, 5, none)), (std::vector<Duration>{1s, 2s, 4s, 8s, 16s}));
  EXPECT_TRUE(delays(RetryPolicy(1s, 0, none)).empty());
  EXPECT_EQ(delays(RetryPolicy(30s, 2, [] { return 0.5; })), (std::vector<Duration>{45s, 90s}));
  EXPECT_EQ(delays(RetryPolicy(10s, 1, [] { return 1.0; })), (std::vector<Duration>{10s})) << "a draw outside [0, 1)";
}

TEST(NextSyncDelay, ShortRecheckOnlyWhenNotInSyncOrUnsentAfterAWeakSend) {
  rezavoviv::NetworkSendResult good_send{"synced", 3, 3, 1, 10, std::nullopt};
  rezavoviv::NetworkSendResult empty_send{"synced", 3, 3, 0, 0, std::nullopt};
  rezavoviv::NetworkReceiveResult complete;
  complete.complete = true;
  rezavoviv::NetworkReceiveResult incomplete;
  rezavoviv::NetworkReceiveResult failed = complete;
  failed.error = "boom";
  struct Case {
    rezavoviv::NetworkResult result;
    bool unsent;
    Duration delay;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, complete}, false, 30s},
      {{std::nullopt, complete}, true, 200ms},
      {{good_send, complete}, true, 30s},
      {{empty_send, complete}, true, 200ms},
      {{std::nullopt, incomplete}, false, 200ms},
      {{std::nullopt, failed}, false, 30s},
      {{std::nullopt, failed}, true, 200ms},
      {{good_send, std::nullopt}, false, 30s},
      {{good_send, std::nullopt}, true, 30s},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(next_sync_delay(cases[i].result, cases[i].unsent, 30s), cases[i].delay) << "case " << i;
}

TEST(RetryAfter, WrittenInSecondsOrMilliseconds) {
  EXPECT_EQ(format_retry_after(30s), "30s");
  EXPECT_EQ(format_retry_after(1500ms), "1.5s");
  EXPECT_EQ(format_retry_after(250ms), "250ms");
  EXPECT_EQ(format_retry_after(std::chrono::microseconds(1250)), "1.25ms");
}

}  // namespace
}  // namespace rezavoviv_runtime
