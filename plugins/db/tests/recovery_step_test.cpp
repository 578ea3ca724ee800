// The recovery step on a migrated app.db opened with the sync extension, the runtime connected to the
// relay in process: the entry's refusals and stops, the first logout and the barrier insert advancing
// the stored phase, a foreign barrier row refused, the completion deleting only this generation's
// state and markers, and the runtime's recovery task walking the phases with the status following it
// until RezavOviv is stopped or the runtime dropped.
#include <gtest/gtest.h>

#include <db-app/rezavoviv/binding.hpp>
#include <db-sync/witness/client.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/rezavoviv_commands.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/runtime/recovery_control.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

e2ee::RecoveryKey root_secret() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

class RecoveryStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = database_.run(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    ASSERT_TRUE(database_.run(runtime_->rezavoviv()->configure(config())).has_value());
    ASSERT_TRUE(database_.run(runtime_->rezavoviv()->start()).has_value());
    const auto& service = runtime_->e2ee_sync();
    ASSERT_TRUE(service->install_workspace_keys(kWorkspace, root_secret(), {}).has_value());
    witness_ = db_sync::witness_endpoint_validate({"http://127.0.0.1:9/witness/" + std::string(kWorkspace), "t"},
                                                  kWorkspace)
                   .value();
    service->replica_set_configured({{kWorkspace, witness_}});
    ASSERT_TRUE(database_.run(database_.db->run([](db_core::Connection& conn) {
                  return db_app::rezavoviv_workspace_claim(conn, kWorkspace, db_sync::CancelSignal{});
                })).has_value());
    auto begun = database_.run(rezavoviv_outbox_recovery_begin(*database_.db, RecoveryCancellation(db_sync::CancelSignal{}),
                                                               kWorkspace, kWorkspace,
                                                               *service->e2ee_sync_workspace_lookup(kWorkspace)));
    ASSERT_TRUE(begun.has_value()) << begun.error().to_string();
    generation_ = *begun;
  }
  void TearDown() override {
    if (runtime_) (void)database_.run(runtime_->rezavoviv()->stop());
    runtime_.reset();
    database_.run(server_.stop());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  RezavovivRuntimeConfig config() const {
    return {.connection_string = base() + "/db/" + account_.id,
            .auth = rezavoviv::RezavovivToken{account_.token},
            .tables = {{.table_name = "e2ee_records", .enabled = true}},
            .sync_interval_ms = 3'600'000};
  }
  // One step; its outcome's name or the error's text, and the phase the step recorded.
  std::string step(std::optional<std::string> generation = std::nullopt, bool flag = false,
                   db_sync::CancelSignal token = {}) {
    RecoveryStepRun run{std::make_shared<const std::atomic<bool>>(flag), std::move(token), std::make_shared<std::mutex>(),
                        std::make_shared<std::optional<db_app::RezavovivRecoveryPhase>>()};
    last_run_ = run;
    auto outcome = database_.run(run_rezavoviv_recovery_step({.runtime = runtime_,
                                                              .recovery_lock = &lock_,
                                                              .run = run,
                                                              .expected_generation = generation.value_or(generation_),
                                                              .config = config(),
                                                              .witness_progress = &progress_,
                                                              .receive_started = &receive_started_}));
    if (!outcome) return outcome.error().to_string();
    constexpr const char* names[] = {"advanced", "waiting", "stopped", "completed"};
    return names[static_cast<int>(*outcome)];
  }
  std::optional<db_app::RezavovivRecoveryPhase> recorded_phase() const { return *last_run_->phase; }
  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::string text(const std::string& sql) {
    auto read = database_.run(database_.db->run([&](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return *row ? stmt->column_text(0) : std::string("(none)");
    }));
    return read.value_or("(error)");
  }
  std::string phase() {
    return text("SELECT json_extract(value_json, '$.phase') FROM app_settings WHERE id = "
                "'rezavoviv_full_resync_recovery_v1'");
  }
  void set_phase(const std::string& name) {
    exec("UPDATE app_settings SET value_json = json_set(value_json, '$.phase', '" + name +
         "') WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  }

  testing::Database database_{{}, true};
  test_support::TempDir relay_dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(relay_dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::shared_ptr<DbRuntime> runtime_;
  db_sync::WitnessClient witness_;
  std::string generation_;
  async::Mutex lock_;
  RecoveryWitnessProgress progress_;
  bool receive_started_ = false;
  std::optional<RecoveryStepRun> last_run_;
};

TEST_F(RecoveryStepTest, TheEntryStopsOrRefusesBeforeAnyPhaseWork) {
  db_sync::CancelSignal cancelled;
  cancelled.cancel();
  {
    auto held = lock_.try_lock();  // a cancelled run does not wait for the lock
    EXPECT_EQ(step(std::nullopt, false, cancelled), "stopped");
  }
  EXPECT_EQ(step(std::nullopt, true), "stopped");
  EXPECT_EQ(step("another generation"), "RezavOviv recovery generation changed while running");
  EXPECT_EQ(recorded_phase(), std::nullopt);  // not even the phase cell is written

  runtime_->e2ee_sync()->register_rezavoviv_activity("capture", "k");
  EXPECT_EQ(step(), "stopped");
  ASSERT_TRUE(runtime_->e2ee_sync()->remove_rezavoviv_activity("capture", "k"));

  runtime_->e2ee_sync()->replica_set_configured({});
  progress_ = {.refreshed_activity_generation = 4, .batch_count = 2, .repaired_records = 9};
  EXPECT_EQ(step(), "E2EE freshness witness is not configured");
  EXPECT_EQ(recorded_phase(), db_app::RezavovivRecoveryPhase::need_first_logout);
  EXPECT_EQ(progress_, RecoveryWitnessProgress{});  // reset outside the witness repair
  runtime_->e2ee_sync()->replica_reset();  // keys gone as well
  EXPECT_EQ(step(), "end-to-end encryption recovery key setup is required before RezavOviv can start");
  EXPECT_EQ(phase(), "need_first_logout");

  exec("DELETE FROM app_settings WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  EXPECT_EQ(step(), "RezavOviv recovery state disappeared while resync is pending");
}

TEST_F(RecoveryStepTest, TheFirstLogoutAndTheBarrierInsertEachMoveThePhaseOnce) {
  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(phase(), "need_barrier_insert");
  EXPECT_EQ(text("SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND key = 'filter'"),
            "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)");

  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(phase(), "need_barrier_confirm");
  const auto barrier = "SELECT count(*) FROM e2ee_records r JOIN app_settings s ON s.id = "
                       "'rezavoviv_full_resync_recovery_v1' WHERE r.id = json_extract(s.value_json, '$.barrier_id') "
                       "AND r.payload = json_extract(s.value_json, '$.barrier_payload') AND r.workspace_id = '" +
                       std::string(kWorkspace) + "'";
  EXPECT_EQ(text(barrier), "1");

  // An attempt that inserted the barrier but lost its swap accepts the identical row again.
  set_phase("need_barrier_insert");
  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(text(barrier), "1");
  EXPECT_EQ(step(), "RezavOviv recovery phase NeedBarrierConfirm is not available in this build");
  EXPECT_EQ(phase(), "need_barrier_confirm");
}

TEST_F(RecoveryStepTest, AForeignRowUnderTheBarrierIdIsRefusedAndThePhaseStays) {
  ASSERT_EQ(step(), "advanced");
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) SELECT json_extract(value_json, '$.barrier_id'), '" +
       std::string(kWorkspace) + "', 'other' FROM app_settings WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  EXPECT_EQ(step(), "RezavOviv recovery state changed unexpectedly");
  EXPECT_EQ(phase(), "need_barrier_insert");
  EXPECT_EQ(text("SELECT payload FROM e2ee_records"), "other");
}

TEST_F(RecoveryStepTest, TheCompletionDeletesOnlyThisGenerationsStateAndMarkers) {
  exec("INSERT INTO app_settings (id, value_json) VALUES ('rezavoviv_full_resync_reset_applied', '\"" + generation_ +
       "\"'), ('rezavoviv_full_resync_receive_only_reset_applied', '\"older\"')");
  set_phase("need_barrier_cleanup");
  set_phase("need_transport_resume");
  EXPECT_EQ(step(), "completed");
  EXPECT_EQ(text("SELECT group_concat(id || '=' || value_json) FROM app_settings WHERE id LIKE "
                 "'rezavoviv_full_resync_%'"),
            "rezavoviv_full_resync_receive_only_reset_applied=\"older\"");
  EXPECT_EQ(step(), "RezavOviv recovery state disappeared while resync is pending");

  // A pending marker of another run leaves everything in place.
  ASSERT_TRUE(database_.run(rezavoviv_outbox_recovery_begin(*database_.db, RecoveryCancellation(db_sync::CancelSignal{}),
                                                            kWorkspace, kWorkspace,
                                                            *runtime_->e2ee_sync()->e2ee_sync_workspace_lookup(kWorkspace)))
                  .has_value());
  const auto next = text("SELECT json_extract(value_json, '$.generation') FROM app_settings WHERE id = "
                         "'rezavoviv_full_resync_recovery_v1'");
  set_phase("need_transport_resume");
  exec("UPDATE app_settings SET value_json = '\"someone else\"' WHERE id = 'rezavoviv_full_resync_pending'");
  EXPECT_EQ(step(next), "RezavOviv recovery state changed unexpectedly");
  EXPECT_EQ(phase(), "need_transport_resume");
}

TEST_F(RecoveryStepTest, TheTaskWalksThePhasesAndTheStatusFollowsUntilItIsStopped) {
  // The status leaves the recovery out when no pooled connection comes at once (as right after a stop).
  const auto status = [&] {
    auto s = database_.run(get_rezavoviv_status(runtime_)).value();
    for (int i = 0; i < 50 && !s.contains("recovery_pending"); ++i)
      s = database_.run(get_rezavoviv_status(runtime_)).value();
    return s;
  };
  const auto recovery = [&](const nlohmann::json& s) {
    return nlohmann::json{{"pending", s["recovery_pending"]}, {"phase", s["recovery_phase"]},
                          {"delayed", s["recovery_delayed"]}, {"error", s["recovery_error"]}};
  };
  EXPECT_EQ(recovery(status()),
            (nlohmann::json{{"pending", true}, {"phase", "need_first_logout"}, {"delayed", false}, {"error", nullptr}}));

  database_.run(start_rezavoviv_recovery_task(runtime_, config(), generation_, runtime_->recovery_epoch()->value.load()));
  EXPECT_TRUE(runtime_->recovery_tasks().registered());
  // The two built phases advance (200 ms apart); the third is not built and fails the step.
  nlohmann::json seen;
  for (int i = 0; i < 200 && !runtime_->recovery_progress()->snapshot().failed; ++i)
    database_.run(async::sleep(std::chrono::milliseconds(50)));
  seen = status();
  EXPECT_EQ(recovery(seen), (nlohmann::json{{"pending", true},
                                            {"phase", "need_barrier_confirm"},
                                            {"delayed", true},
                                            {"error", "NeedBarrierConfirm: RezavOviv recovery phase NeedBarrierConfirm is "
                                                      "not available in this build"}}));

  // Stopping RezavOviv ends the task and waits for it; the stored recovery stays pending.
  ASSERT_TRUE(database_.run(run_rezavoviv_stop_sequence(runtime_, RezavovivStopKind::stop)).has_value());
  EXPECT_FALSE(runtime_->recovery_tasks().registered());
  EXPECT_EQ(recovery(status()),
            (nlohmann::json{{"pending", true}, {"phase", "need_barrier_confirm"}, {"delayed", false}, {"error", nullptr}}));
}

TEST_F(RecoveryStepTest, DroppingTheRuntimeEndsARunningTask) {
  // The task's pause after a failing step is 5 s; a dropped runtime must not leave it running that long.
  set_phase("need_barrier_confirm");
  database_.run(start_rezavoviv_recovery_task(runtime_, config(), generation_, runtime_->recovery_epoch()->value.load()));
  std::weak_ptr<RecoveryEpoch> task_holds = runtime_->recovery_epoch();
  const auto progress = runtime_->recovery_progress();
  for (int i = 0; i < 100 && !progress->snapshot().failed; ++i)
    database_.run(async::sleep(std::chrono::milliseconds(20)));
  ASSERT_TRUE(progress->snapshot().failed);

  (void)database_.run(runtime_->rezavoviv()->stop());
  runtime_.reset();
  EXPECT_EQ(progress->snapshot(), RezavovivRecoveryProgress{});
  for (int i = 0; i < 50 && !task_holds.expired(); ++i) database_.run(async::sleep(std::chrono::milliseconds(20)));
  EXPECT_TRUE(task_holds.expired());  // the task's frame, and with it its handles, are gone
  EXPECT_EQ(phase(), "need_barrier_confirm");
}

}  // namespace
}  // namespace db_plugin
