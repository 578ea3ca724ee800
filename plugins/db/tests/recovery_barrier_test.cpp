// The barrier's confirmation and clean-up phases on a migrated app.db with the sync extension, sending to
// the relay in process: each moves the stored phase once, only after the relay holds what was sent; a
// barrier gone or altered, an invalid state or an unbounded payload stop the phase with their texts;
// the run's flag keeps the send from starting.
#include <algorithm>

#include <db-app/rezavoviv/recovery_store.hpp>
#include <db-app/rezavoviv/resync_start.hpp>

#include "db-plugin/runtime/recovery_barrier.hpp"
#include "recovery_step_fixture.hpp"

namespace db_plugin {
namespace {

class RecoveryBarrierTest : public RecoveryStepFixture {
 protected:
  // The first logout and the barrier insert done: the stored phase is need_barrier_confirm.
  void SetUp() override {
    RecoveryStepFixture::SetUp();
    if (HasFatalFailure()) return;
    // The account's configuration lists its workspace as writable, so the filter lets the barrier through.
    ASSERT_TRUE(database_.run(database_.db->run([](db_core::Connection& conn) {
                  return db_app::rezavoviv_writable_workspaces_replace(conn, kWorkspace);
                })).has_value());
    ASSERT_EQ(step(), "advanced");
    ASSERT_EQ(step(), "advanced");
    ASSERT_EQ(phase(), "need_barrier_confirm");
  }

  // Steps until the stored phase moves or a step ends otherwise than advanced or waiting (at most 8):
  // their outcomes, space-separated.
  std::string steps_until_moved() {
    const std::string from = phase();
    std::string outcomes;
    for (int i = 0; i < 8; ++i) {
      const std::string outcome = step();
      outcomes += (outcomes.empty() ? "" : " ") + outcome;
      if ((outcome != "advanced" && outcome != "waiting") || phase() != from) break;
    }
    return outcomes;
  }

  // The barrier as the relay holds it: "none", "present" or "deleted".
  std::string relay_barrier() {
    auto page = store_->changes_page(account_.id, {.site_id = std::string(32, '0'), .after = 0});
    if (!page) return "(relay error: " + page.error() + ")";
    std::string held = "none";
    for (const auto& change : page->changes)
      if (change.table == "e2ee_records") held = change.deleted ? "deleted" : "present";
    return held;
  }
  int relay_records() {
    auto page = store_->changes_page(account_.id, {.site_id = std::string(32, '0'), .after = 0});
    if (!page) return -1;
    return static_cast<int>(std::count_if(page->changes.begin(), page->changes.end(),
                                          [](const auto& change) { return change.table == "e2ee_records"; }));
  }
  std::string local_barrier() {
    return text("SELECT count(*) FROM e2ee_records WHERE id = (SELECT json_extract(value_json, '$.barrier_id') "
                "FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1')");
  }

  // The barrier phase's work alone, with the run's flag set as given.
  std::string phase_alone(bool confirm, bool flag) {
    auto loaded = database_.run(database_.db->run(
        [](db_core::Connection& conn) { return db_app::rezavoviv_recovery_state_load(conn); }));
    if (!loaded || !*loaded) return "(no state)";
    const auto key = *runtime_->e2ee_sync()->e2ee_sync_workspace_lookup(kWorkspace);
    RecoveryStepContext context{.runtime = runtime_,
                                .recovery_lock = &lock_,
                                .run = {std::make_shared<const std::atomic<bool>>(flag), {},
                                        std::make_shared<std::mutex>(),
                                        std::make_shared<std::optional<db_app::RezavovivRecoveryPhase>>()},
                                .expected_generation = generation_,
                                .config = config(),
                                .witness_progress = &progress_,
                                .receive_started = &receive_started_};
    auto outcome = database_.run(confirm ? rezavoviv_recovery_barrier_confirm(context, **loaded, key)
                                         : rezavoviv_recovery_barrier_cleanup(context, **loaded, key));
    if (!outcome) return outcome.error().to_string();
    constexpr const char* names[] = {"advanced", "waiting", "stopped", "completed"};
    return names[static_cast<int>(*outcome)];
  }
};

TEST_F(RecoveryBarrierTest, TheConfirmationMovesOnOnlyOnceTheRelayHoldsTheBarrier) {
  EXPECT_EQ(relay_barrier(), "none");
  receive_started_ = true;
  EXPECT_EQ(step(), "advanced");  // the send made progress; the phase stays until it is confirmed
  EXPECT_EQ(phase(), "need_barrier_confirm");
  EXPECT_EQ(relay_barrier(), "present");
  EXPECT_TRUE(receive_started_);

  EXPECT_EQ(steps_until_moved(), "advanced");
  EXPECT_EQ(phase(), "need_clean_receive");
  EXPECT_FALSE(receive_started_);
  EXPECT_EQ(local_barrier(), "1");  // the barrier stays for the clean receive to find again
}

TEST_F(RecoveryBarrierTest, TheCleanUpDeletesTheBarrierAndWaitsForTheRelaysConfirmation) {
  ASSERT_EQ(steps_until_moved(), "advanced advanced");
  set_phase("need_barrier_cleanup");

  EXPECT_EQ(step(), "advanced");  // confirmed, then the barrier deleted; the phase stays
  EXPECT_EQ(phase(), "need_barrier_cleanup");
  EXPECT_EQ(local_barrier(), "0");
  EXPECT_EQ(relay_barrier(), "present");

  EXPECT_EQ(step(), "advanced");  // the deletion sent
  EXPECT_EQ(phase(), "need_barrier_cleanup");
  EXPECT_EQ(relay_barrier(), "deleted");

  EXPECT_EQ(steps_until_moved(), "advanced");
  EXPECT_EQ(phase(), "need_transport_resume");
  EXPECT_EQ(step(), "completed");
}

TEST_F(RecoveryBarrierTest, TheCleanUpNeverDeletesARowUnderTheBarrierIdThatIsNotThisRuns) {
  ASSERT_EQ(step(), "advanced");
  set_phase("need_barrier_cleanup");
  exec("UPDATE e2ee_records SET payload = 'someone else''s'");
  EXPECT_EQ(steps_until_moved(), "advanced advanced");  // the change sent, then nothing of ours to delete
  EXPECT_EQ(phase(), "need_transport_resume");
  EXPECT_EQ(text("SELECT payload FROM e2ee_records"), "someone else's");
}

TEST_F(RecoveryBarrierTest, TheRunsFlagKeepsTheSendFromStarting) {
  EXPECT_EQ(phase_alone(true, true), "waiting");  // the barrier pending: nothing sent
  EXPECT_EQ(relay_barrier(), "none");
  auto unsent = database_.run(rezavoviv_check_payload_bounds(
      *database_.db, std::make_shared<const std::atomic<bool>>(true)));
  EXPECT_EQ(unsent.value_or(PayloadBoundsOutcome::Confirmed), PayloadBoundsOutcome::Unconfirmed);
  set_phase("need_barrier_cleanup");
  EXPECT_EQ(phase_alone(false, true), "waiting");
  EXPECT_EQ(relay_barrier(), "none");
  EXPECT_EQ(local_barrier(), "1");  // not deleted either
  EXPECT_EQ(phase(), "need_barrier_cleanup");
}

// Each case: what is changed once the barrier is on the relay (or before it is sent), the phase the
// steps run in, and the text they stop with; the stored phase stays.
struct Refusal {
  const char* name;
  bool sent_first;
  const char* phase;
  const char* change;
  const char* error;
};

const Refusal kRefusals[] = {
    {"barrier gone", true, "need_barrier_confirm", "DELETE FROM e2ee_records",
     "RezavOviv recovery barrier disappeared before send confirmation"},
    {"barrier altered", true, "need_barrier_confirm", "UPDATE e2ee_records SET payload = 'other'",
     "RezavOviv recovery barrier disappeared before send confirmation"},
    {"barrier hash not the payload's", true, "need_barrier_confirm",
     "UPDATE sync_state SET value_json = json_set(value_json, '$.barrier_payload_hash', "
     "'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA') WHERE id = 'rezavoviv_full_resync_recovery_v1'",
     "RezavOviv recovery state is invalid"},
    {"barrier of another key", true, "need_barrier_cleanup",
     "UPDATE sync_state SET value_json = json_set(value_json, '$.key_id', 'AAAAAAAAAAAAAAAAAAAAAA') "
     "WHERE id = 'rezavoviv_full_resync_recovery_v1'",
     "RezavOviv recovery state is invalid"},
};

class RecoveryBarrierRefusalTest : public RecoveryBarrierTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RecoveryBarrierRefusalTest, IsRefusedAndThePhaseStays) {
  const Refusal& refusal = GetParam();
  if (refusal.sent_first) {
    ASSERT_EQ(step(), "advanced");
  }
  set_phase(refusal.phase);
  exec(refusal.change);
  const std::string outcomes = steps_until_moved();
  EXPECT_TRUE(outcomes.ends_with(refusal.error)) << outcomes;
  EXPECT_EQ(phase(), refusal.phase);
}

INSTANTIATE_TEST_SUITE_P(BarrierGoneAlteredOrNotThisRuns, RecoveryBarrierRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
                           return name;
                         });

TEST_F(RecoveryBarrierTest, AnUnboundedPayloadIsRefusedWithItsSizeAndNothingOfItIsSent) {
  ASSERT_EQ(step(), "advanced");  // the barrier sent first
  // One change of more than 32 MiB: past the send limit on its own.
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('big', '" + std::string(kWorkspace) +
       "', printf('%.*c', 33554433, 'x'))");
  for (const char* phase_name : {"need_barrier_confirm", "need_barrier_cleanup"}) {
    SCOPED_TRACE(phase_name);
    set_phase(phase_name);
    const std::string refused = step();
    EXPECT_TRUE(refused.starts_with("RezavOviv pending payload is not safely bounded (") &&
                refused.find(" chunks, 1 rows, 3355") != std::string::npos && refused.ends_with(" bytes)"))
        << refused;
    EXPECT_EQ(phase(), phase_name);
  }
  EXPECT_EQ(relay_records(), 1);  // the barrier alone
  EXPECT_EQ(local_barrier(), "1");
}

}  // namespace
}  // namespace db_plugin
