#include "rezavoviv-runtime/state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace rezavoviv_runtime {
namespace {

using Status = RezavovivActivityStatus;
using Trigger = RezavovivActivityTrigger;

NetworkResult in_sync_result(std::int64_t received_bytes = 0, std::int64_t rows = 0) {
  rezavoviv::NetworkReceiveResult receive;
  receive.rows = rows;
  receive.bytes = received_bytes;
  receive.complete = true;
  return NetworkResult{std::nullopt, receive};
}

TEST(RuntimeConfig, NormalizeTrimsAndRefusesAZeroInterval) {
  RezavovivRuntimeConfig config{" \thttp://relay/db \n", db_app::RezavovivNoAuth{}, {}, 30000, 5, 7};
  auto normalized = normalize_runtime_config(config);
  ASSERT_TRUE(normalized);
  EXPECT_EQ(normalized->connection_string, "http://relay/db");
  EXPECT_EQ(normalized->wait_ms, 5);
  config.sync_interval_ms = 0;
  auto refused = normalize_runtime_config(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "rezavoviv sync interval must be greater than 0");
}

TEST(RuntimeConfig, MaxRetriesIsHonouredWithThreeByDefault) {
  RezavovivRuntimeConfig config;
  EXPECT_EQ(configured_max_retries(config), 3u);
  config.max_retries = 0;
  EXPECT_EQ(configured_max_retries(config), 0u);
  config.max_retries = 8;
  EXPECT_EQ(configured_max_retries(config), 8u);
  config.max_retries = -2;
  EXPECT_EQ(configured_max_retries(config), 0u);
}

TEST(RuntimeState, ActivityLogKeepsTheNewestFiftyOldestFirst) {
  RezavovivRuntimeState state;
  for (std::uint64_t i = 1; i <= 51; ++i) push_activity_entry(state, {i, Trigger::manual, Status::completed, 0, 0, {}});
  ASSERT_EQ(state.activity_log.size(), 50u);
  EXPECT_EQ(state.activity_log.front().timestamp_ms, 2u);
  EXPECT_EQ(state.activity_log.back().timestamp_ms, 51u);
}

TEST(RuntimeState, OutcomesCountFailuresLogWhatMattersAndResetOnSuccess) {
  SharedRuntimeState shared;
  const auto log_size = [&] { return shared.with([](RezavovivRuntimeState& s) { return s.activity_log.size(); }); };

  rezavoviv_record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 0u) << "an idle background pass leaves no entry";
  EXPECT_TRUE(shared.with([](RezavovivRuntimeState& s) { return s.last_sync_at_ms.has_value(); }));

  auto failed = in_sync_result();
  failed.receive->error = "timed out";
  rezavoviv_record_outcome(shared, failed, false, Trigger::background);
  shared.with([](RezavovivRuntimeState& s) {
    EXPECT_EQ(s.consecutive_failures, 1u);
    EXPECT_EQ(s.last_error, "receive error: timed out");
    EXPECT_EQ(s.last_error_kind, RezavovivErrorKind::transient);
    EXPECT_EQ(s.activity_log.back().status, Status::failed);
  });

  rezavoviv_record_outcome(shared, in_sync_result(), true, Trigger::background);
  EXPECT_EQ(log_size(), 1u) << "a progress pass that moved nothing is not logged";
  shared.with([](RezavovivRuntimeState& s) {
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.last_error.has_value());
  });
  rezavoviv_record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 2u) << "the newest entry is still the failure, so the completion is logged";
  rezavoviv_record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 2u) << "a completion after a completion is not";

  rezavoviv_record_outcome(shared, in_sync_result(), false, Trigger::manual);
  rezavoviv_record_outcome(shared, in_sync_result(10, 2), false, Trigger::background);
  shared.with([](RezavovivRuntimeState& s) {
    ASSERT_EQ(s.activity_log.size(), 4u);
    EXPECT_EQ(s.activity_log[2].trigger, Trigger::manual);
    EXPECT_EQ(s.activity_log[3].received_bytes, 10u);
  });

  rezavoviv_record_outcome(shared, failed, false, Trigger::background);
  rezavoviv_record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(shared.with([](RezavovivRuntimeState& s) { return s.activity_log.back().status; }), Status::completed)
      << "the first completion after a failure is logged";
}

TEST(RuntimeState, FailureTextsAreRedactedAndTheCountSaturates) {
  SharedRuntimeState shared;
  shared.with([](RezavovivRuntimeState& s) { s.consecutive_failures = std::numeric_limits<std::uint32_t>::max(); });
  const rezavoviv::RezavovivError error(
      storage::IoError{"error sending request for url (https://relay.example/db?token=sk-secret-abcdef0123456789)", {}});
  EXPECT_EQ(rezavoviv_record_failure(shared, error, Trigger::manual), std::numeric_limits<std::uint32_t>::max());
  shared.with([](RezavovivRuntimeState& s) {
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(s.last_error->find("sk-secret-abcdef0123456789"), std::string::npos) << *s.last_error;
    EXPECT_EQ(s.activity_log.back().error, s.last_error);
    EXPECT_EQ(s.last_error_kind, RezavovivErrorKind::transient);
    EXPECT_EQ(s.activity_log.back().status, Status::failed);
  });
}

}  // namespace
}  // namespace rezavoviv_runtime
