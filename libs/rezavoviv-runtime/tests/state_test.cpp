#include "rezavoviv-runtime/state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "rezavoviv/result_judgement.hpp"

namespace rezavoviv_runtime {
namespace {

using Status = RezavovivActivityStatus;
using Trigger = RezavovivActivityTrigger;

// A finished pass recorded as the runtime records it: the result's failure text as the cycle's error.
void record_outcome(RuntimeStateCell& cell, const NetworkResult& result, bool unsent, Trigger trigger) {
  db_core::rezavoviv_ops::rezavoviv_status_record_cycle(cell, result, unsent, trigger,
                                                        rezavoviv::rezavoviv_send_error_text(result));
}

NetworkResult in_sync_result(std::int64_t received_bytes = 0, std::int64_t rows = 0) {
  rezavoviv::NetworkReceiveResult receive;
  receive.rows = rows;
  receive.bytes = received_bytes;
  receive.complete = true;
  return NetworkResult{std::nullopt, receive};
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

TEST(RuntimeState, OutcomesCountFailuresLogWhatMattersAndResetOnSuccess) {
  RuntimeStateCell shared;
  const auto log_size = [&] { return with_state(shared, [](RezavovivRuntimeState& s) { return s.activity_log.size(); }); };

  record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 0u) << "an idle background pass leaves no entry";
  EXPECT_TRUE(with_state(shared, [](RezavovivRuntimeState& s) { return s.last_sync_at_ms.has_value(); }));

  auto failed = in_sync_result();
  failed.receive->error = "timed out";
  record_outcome(shared, failed, false, Trigger::background);
  with_state(shared, [](RezavovivRuntimeState& s) {
    EXPECT_EQ(s.consecutive_failures, 1u);
    EXPECT_EQ(s.last_error, "receive error: timed out");
    EXPECT_EQ(s.last_error_kind, RezavovivErrorKind::transient);
    EXPECT_EQ(s.activity_log.back().status, Status::failed);
  });

  record_outcome(shared, in_sync_result(), true, Trigger::background);
  EXPECT_EQ(log_size(), 1u) << "a progress pass that moved nothing is not logged";
  with_state(shared, [](RezavovivRuntimeState& s) {
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.last_error.has_value());
  });
  record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 2u) << "the newest entry is still the failure, so the completion is logged";
  record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(log_size(), 2u) << "a completion after a completion is not";

  record_outcome(shared, in_sync_result(), false, Trigger::manual);
  record_outcome(shared, in_sync_result(10, 2), false, Trigger::background);
  with_state(shared, [](RezavovivRuntimeState& s) {
    ASSERT_EQ(s.activity_log.size(), 4u);
    EXPECT_EQ(s.activity_log[2].trigger, Trigger::manual);
    EXPECT_EQ(s.activity_log[3].received_bytes, 10u);
  });

  record_outcome(shared, failed, false, Trigger::background);
  record_outcome(shared, in_sync_result(), false, Trigger::background);
  EXPECT_EQ(with_state(shared, [](RezavovivRuntimeState& s) { return s.activity_log.back().status; }), Status::completed)
      << "the first completion after a failure is logged";
}

TEST(RuntimeState, FailureTextsAreRedactedAndTheCountSaturates) {
  RuntimeStateCell shared;
  with_state(shared, [](RezavovivRuntimeState& s) { s.consecutive_failures = std::numeric_limits<std::uint32_t>::max(); });
  const rezavoviv::RezavovivError error(
      storage::IoError{"error sending request for url (https://relay.example/db?token=sk-secret-abcdef0123456789)", {}});
  EXPECT_EQ(db_core::rezavoviv_ops::rezavoviv_status_record_failure(shared, error, Trigger::manual), std::numeric_limits<std::uint32_t>::max());
  with_state(shared, [](RezavovivRuntimeState& s) {
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(s.last_error->find("sk-secret-abcdef0123456789"), std::string::npos) << *s.last_error;
    EXPECT_EQ(s.activity_log.back().error, s.last_error);
    EXPECT_EQ(s.last_error_kind, RezavovivErrorKind::transient);
    EXPECT_EQ(s.activity_log.back().status, Status::failed);
  });
}

}  // namespace
}  // namespace rezavoviv_runtime
