// The runtime state record's bookkeeping.
#include "db-core/rezavoviv/state.hpp"

#include "async/clock.hpp"
#include "async/select.hpp"
#include "async/testing.hpp"
#include "db-core/rezavoviv/members.hpp"

#include <gtest/gtest.h>

namespace db_core::rezavoviv_ops {
namespace {

using ::rezavoviv::NetworkReceiveResult;
using ::rezavoviv::NetworkResult;
using ::rezavoviv::NetworkSendResult;
using Trigger = RezavovivActivityTrigger;
using Status = RezavovivActivityStatus;

NetworkResult idle_in_sync() {
  return {.send = NetworkSendResult{.status = "synced"}, .receive = NetworkReceiveResult{.complete = true}};
}

TEST(RuntimeState, ConfigureNormalizesAndRefusesWhileActive) {
  RuntimeStateCell cell;
  cell.state.last_error = "old";
  ::rezavoviv::RezavovivRuntimeConfig config{.connection_string = " \thttps://relay.example/db/a \n",
                                            .sync_interval_ms = 1000};
  EXPECT_TRUE(rezavoviv_runtime_configure(cell, config));
  EXPECT_EQ(cell.state.config->connection_string, "https://relay.example/db/a");
  EXPECT_FALSE(cell.state.last_error.has_value());

  config.sync_interval_ms = 0;
  EXPECT_EQ(to_string(rezavoviv_runtime_configure(cell, config).error()), "rezavoviv sync interval must be greater than 0");
  EXPECT_EQ(to_string(rezavoviv_runtime_require_started_idle(cell).error()), "rezavoviv runtime is not started");
  cell.state.network_initialized = true;
  EXPECT_TRUE(rezavoviv_runtime_require_started_idle(cell));
  config.sync_interval_ms = 5;
  EXPECT_EQ(to_string(rezavoviv_runtime_configure(cell, config).error()),
            "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
  cell.state.running = true;
  EXPECT_EQ(rezavoviv_runtime_require_started_idle(cell).error(), RuntimeStateRefusal::runtime_active);
  EXPECT_EQ(cell.state.config->sync_interval_ms, 1000u);  // the stored one stays
}

// Only the encrypted replica's records leave: a table of the library in plain text enabled in a
// configuration refuses it whole, an entry left disabled is no harm.
TEST(RuntimeState, ConfigureRefusesEveryEnabledTableButTheEncryptedReplicas) {
  using Spec = ::rezavoviv::RezavovivTableSpec;
  constexpr std::string_view kRefused = "rezavoviv syncs only the encrypted replica's records; the configuration names another table";
  struct Case {
    std::vector<Spec> tables;
    bool accepted;
  };
  for (const auto& [tables, accepted] : std::vector<Case>{
           {{{.table_name = "e2ee_records", .enabled = true}, {.table_name = "sessions", .enabled = false}}, true},
           {{}, true},
           {{{.table_name = "sessions", .enabled = true}}, false},
           {{{.table_name = "e2ee_records", .enabled = true}, {.table_name = "transcripts", .enabled = true}}, false},
           {{{.table_name = "E2EE_RECORDS", .enabled = true}}, false},
           {{{.table_name = "e2ee_records ", .enabled = true}}, false},
       }) {
    RuntimeStateCell cell;
    ::rezavoviv::RezavovivRuntimeConfig config{.connection_string = "https://relay.example/db/a", .tables = tables,
                                              .sync_interval_ms = 1000};
    auto stored = rezavoviv_runtime_configure(cell, config);
    EXPECT_EQ(stored.has_value(), accepted) << (tables.empty() ? "none" : tables.back().table_name);
    if (!accepted) {
      EXPECT_EQ(to_string(stored.error()), kRefused);
      EXPECT_FALSE(cell.state.config.has_value());
    }
    EXPECT_EQ(rezavoviv_config_normalize(config).has_value(), accepted);
  }
}

TEST(RuntimeState, InSyncNeedsACleanSendAndACompleteReceive) {
  const std::vector<std::pair<NetworkResult, bool>> cases{
      {idle_in_sync(), true},
      {{.send = std::nullopt, .receive = NetworkReceiveResult{.complete = true}}, true},
      {{.send = NetworkSendResult{.status = "SYNCED"}, .receive = NetworkReceiveResult{.complete = true}}, true},
      {{.send = NetworkSendResult{.status = "out-of-sync"}, .receive = NetworkReceiveResult{.complete = true}}, false},
      {{.send = NetworkSendResult{.status = "synced", .last_failure = nlohmann::json("x")},
        .receive = NetworkReceiveResult{.complete = true}},
       false},
      {{.send = NetworkSendResult{.status = "synced"}, .receive = std::nullopt}, false},
      {{.send = NetworkSendResult{.status = "synced"}, .receive = NetworkReceiveResult{.complete = false}}, false},
      {{.send = NetworkSendResult{.status = "synced"}, .receive = NetworkReceiveResult{.complete = true, .error = "e"}},
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rezavoviv_cycle_in_sync(cases[i].first), cases[i].second) << i;
}

TEST(RuntimeState, CyclesAreCountedAndLoggedByTheirOutcome) {
  RuntimeStateCell cell;
  auto& state = cell.state;
  auto statuses = [&] {
    std::string out;
    for (const auto& e : state.activity_log)
      out += e.status == Status::completed ? 'c' : e.status == Status::progress ? 'p' : 'f';
    return out;
  };
  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::background, std::nullopt);
  EXPECT_EQ(statuses(), "");  // an idle background cycle leaves no entry
  EXPECT_TRUE(state.last_sync_at_ms.has_value());

  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::background, "send status was out-of-sync");
  EXPECT_EQ(state.consecutive_failures, 1u);
  EXPECT_EQ(state.last_error, "send status was out-of-sync");
  EXPECT_EQ(state.last_error_kind, ::rezavoviv::RezavovivErrorKind::fatal);
  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::background, "connection reset by peer");
  EXPECT_EQ(state.last_error_kind, ::rezavoviv::RezavovivErrorKind::transient);
  // The first completed cycle after a failed one is logged, the next idle one is not.
  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::background, std::nullopt);
  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::background, std::nullopt);
  EXPECT_EQ(statuses(), "ffc");
  EXPECT_EQ(state.consecutive_failures, 0u);
  EXPECT_FALSE(state.last_error.has_value());

  // In sync with a follow-up wanted: progress, and the in-sync time stays.
  state.last_sync_at_ms = 1;
  auto moved = idle_in_sync();
  moved.send->bytes = 10;
  rezavoviv_status_record_cycle(cell, moved, true, Trigger::background, std::nullopt);
  EXPECT_EQ(state.last_sync_at_ms, 1u);
  rezavoviv_status_record_cycle(cell, idle_in_sync(), false, Trigger::manual, std::nullopt);  // manual: always
  EXPECT_EQ(statuses(), "ffcpc");
  EXPECT_EQ(state.activity_log[3].sent_bytes, 10u);
  EXPECT_EQ(state.activity_log.back().trigger, Trigger::manual);
  EXPECT_NE(state.last_sync_at_ms, 1u);
}

TEST(RuntimeState, FailuresSaturateAndTheLogKeepsFifty) {
  RuntimeStateCell cell;
  for (int i = 0; i < 51; ++i)
    rezavoviv_status_record_failure(cell, ::rezavoviv::RezavovivError(storage::IoError{"e" + std::to_string(i), {}}),
                                    Trigger::manual);
  ASSERT_EQ(cell.state.activity_log.size(), 50u);
  EXPECT_EQ(cell.state.activity_log.front().error, "io error: e1");
  EXPECT_EQ(cell.state.last_error, "io error: e50");
  cell.state.consecutive_failures = UINT32_MAX;
  EXPECT_EQ(rezavoviv_status_record_failure(cell, ::rezavoviv::RezavovivError(db_core::Error::row_not_found()),
                                            Trigger::background),
            UINT32_MAX);
}

TEST(RuntimeState, ANudgeWakesTheRunningLoopOnce) {
  SyncMembers members;
  auto woken = [&]() -> async::Task<bool> {
    auto first = co_await async::select(members.wake.notified(), async::sleep(std::chrono::milliseconds(10)));
    co_return first.index() == 0;
  };
  async::testing::run_paused([&]() -> async::Task<void> {
    rezavoviv_runtime_nudge(members);
    EXPECT_FALSE(co_await woken());  // not running: nothing kept
    {
      std::lock_guard lock(members.runtime.mutex);
      members.runtime.state.running = true;
    }
    rezavoviv_runtime_nudge(members);
    rezavoviv_runtime_nudge(members);
    EXPECT_TRUE(co_await woken());
    EXPECT_FALSE(co_await woken());  // two nudges while busy: one wake-up
  }());
}

}  // namespace
}  // namespace db_core::rezavoviv_ops
