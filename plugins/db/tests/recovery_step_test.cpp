// The recovery step on a migrated app.db opened with the sync extension, the runtime connected to the
// relay in process: the entry's refusals and stops, the first logout and the barrier insert advancing
// the stored phase, a foreign barrier row refused, the completion deleting only this generation's
// state and markers, and the runtime's recovery task walking the phases with the status following it
// until RezavOviv is stopped or the runtime dropped.
#include "db-plugin/rezavoviv_commands.hpp"
#include "db-plugin/rezavoviv_control.hpp"
#include "db-plugin/runtime/recovery_control.hpp"
#include "recovery_step_fixture.hpp"

namespace db_plugin {
namespace {

class RecoveryStepTest : public RecoveryStepFixture {};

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

  exec("DELETE FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  EXPECT_EQ(step(), "RezavOviv recovery state disappeared while resync is pending");
}

TEST_F(RecoveryStepTest, TheFirstLogoutAndTheBarrierInsertEachMoveThePhaseOnce) {
  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(phase(), "need_barrier_insert");
  EXPECT_EQ(text("SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND key = 'filter'"),
            "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)");

  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(phase(), "need_barrier_confirm");
  const auto barrier = "SELECT count(*) FROM e2ee_records r JOIN sync_state s ON s.id = "
                       "'rezavoviv_full_resync_recovery_v1' WHERE r.id = json_extract(s.value_json, '$.barrier_id') "
                       "AND r.payload = json_extract(s.value_json, '$.barrier_payload') AND r.workspace_id = '" +
                       std::string(kWorkspace) + "'";
  EXPECT_EQ(text(barrier), "1");

  // An attempt that inserted the barrier but lost its swap accepts the identical row again.
  set_phase("need_barrier_insert");
  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(text(barrier), "1");
  EXPECT_EQ(phase(), "need_barrier_confirm");
}

TEST_F(RecoveryStepTest, AForeignRowUnderTheBarrierIdIsRefusedAndThePhaseStays) {
  ASSERT_EQ(step(), "advanced");
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) SELECT json_extract(value_json, '$.barrier_id'), '" +
       std::string(kWorkspace) + "', 'other' FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  EXPECT_EQ(step(), "RezavOviv recovery state changed unexpectedly");
  EXPECT_EQ(phase(), "need_barrier_insert");
  EXPECT_EQ(text("SELECT payload FROM e2ee_records"), "other");
}

TEST_F(RecoveryStepTest, TheCompletionDeletesOnlyThisGenerationsStateAndMarkers) {
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_reset_applied', '\"" + generation_ +
       "\"'), ('rezavoviv_full_resync_receive_only_reset_applied', '\"older\"')");
  set_phase("need_barrier_cleanup");
  set_phase("need_transport_resume");
  EXPECT_EQ(step(), "completed");
  EXPECT_EQ(text("SELECT group_concat(id || '=' || value_json) FROM sync_state WHERE id LIKE "
                 "'rezavoviv_full_resync_%'"),
            "rezavoviv_full_resync_receive_only_reset_applied=\"older\"");
  EXPECT_EQ(step(), "RezavOviv recovery state disappeared while resync is pending");

  // A pending marker of another run leaves everything in place.
  ASSERT_TRUE(database_.run(rezavoviv_outbox_recovery_begin(*database_.db, RecoveryCancellation(db_sync::CancelSignal{}),
                                                            kWorkspace, kWorkspace,
                                                            *runtime_->e2ee_sync()->e2ee_sync_workspace_lookup(kWorkspace)))
                  .has_value());
  const auto next = text("SELECT json_extract(value_json, '$.generation') FROM sync_state WHERE id = "
                         "'rezavoviv_full_resync_recovery_v1'");
  set_phase("need_transport_resume");
  exec("UPDATE sync_state SET value_json = '\"someone else\"' WHERE id = 'rezavoviv_full_resync_pending'");
  EXPECT_EQ(step(next), "RezavOviv recovery state changed unexpectedly");
  EXPECT_EQ(phase(), "need_transport_resume");
}

TEST_F(RecoveryStepTest, TheTaskWalksThePhasesAndTheStatusFollowsUntilItIsStopped) {
  // The status leaves the recovery out when no pooled connection comes within 10 ms (right after a stop
  // the pool opens one anew): a statement first leaves one idle in the pool.
  const auto status = [&] {
    nlohmann::json s;
    for (int i = 0; i < 20 && !s.contains("recovery_pending"); ++i) {
      (void)database_.text("SELECT 1");
      s = database_.run(get_rezavoviv_status(runtime_)).value();
    }
    return s;
  };
  const auto recovery = [&](const nlohmann::json& s) {
    const auto field = [&](const char* key) { return s.value(key, nlohmann::json("(missing)")); };
    nlohmann::json out;
    out["pending"] = field("recovery_pending");
    out["phase"] = field("recovery_phase");
    out["delayed"] = field("recovery_delayed");
    out["error"] = field("recovery_error");
    return out;
  };
  EXPECT_EQ(recovery(status()),
            (nlohmann::json{{"pending", true}, {"phase", "need_first_logout"}, {"delayed", false}, {"error", nullptr}}));

  database_.run(start_rezavoviv_recovery_task(runtime_, config(), generation_, runtime_->recovery_epoch()->value.load()));
  EXPECT_TRUE(runtime_->recovery_tasks().registered());
  // The phases advance 200 ms apart up to the clean receive, whose witness (nothing listens at its
  // address) fails the step: the status says so and counts the recovery as delayed.
  nlohmann::json seen;
  for (int i = 0; i < 200 && !runtime_->recovery_progress()->snapshot().failed; ++i)
    database_.run(async::sleep(std::chrono::milliseconds(50)));
  seen = status();
  const std::string error = seen["recovery_error"].is_string() ? seen["recovery_error"].get<std::string>() : "";
  seen["recovery_error"] = error.substr(0, error.find(": ", error.find("http connect failed")));
  EXPECT_EQ(recovery(seen), (nlohmann::json{{"pending", true},
                                            {"phase", "need_clean_receive"},
                                            {"delayed", true},
                                            {"error", "NeedCleanReceive: E2EE witness request failed: http connect failed"}}));

  // Stopping RezavOviv ends the task and waits for it; the stored recovery stays pending.
  ASSERT_TRUE(database_.run(run_rezavoviv_stop_sequence(runtime_, RezavovivStopKind::stop)).has_value());
  EXPECT_FALSE(runtime_->recovery_tasks().registered());
  EXPECT_EQ(recovery(status()),
            (nlohmann::json{{"pending", true}, {"phase", "need_clean_receive"}, {"delayed", false}, {"error", nullptr}}));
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
