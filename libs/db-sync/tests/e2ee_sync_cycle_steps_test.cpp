// The cycle's pre-sync and post-sync runs between two devices over the relay: the marker that holds
// the send back, the sealing budget, a record travelling from A's send to B's plain rows, the
// reconciliation bookkeeping of the receive, and a failing workspace that holds no other back.
#include <gtest/gtest.h>

#include "db-sync/e2ee_sync/cycle_steps.hpp"
#include "db-sync/witness/phases.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

db_app::NetworkReceiveResult received(std::int64_t chunks, bool complete, std::optional<std::string> error = {},
                                      std::optional<nlohmann::json> last_failure = {}) {
  return {.rows = 0, .tables = {}, .chunks = chunks, .bytes = 0, .complete = complete, .error = std::move(error),
          .last_failure = std::move(last_failure)};
}

class CycleStepsTest : public WitnessDevicesTest {
 protected:
  SharedKeyRings keys() const { return std::make_shared<const WorkspaceKeyRings>(rings()); }
  WitnessClients clients() const { return {{account_.id, client_}}; }

  WitnessResult<PreSyncResult> pre_sync(Device& device, CancelSignal cancel = {}) {
    return on<WitnessResult<PreSyncResult>>(device, [&](db_core::Db db) {
      return e2ee_pre_sync_encrypt(cancel, keys(), clients(), db, service_);
    });
  }
  WitnessResult<bool> post_sync(Device& device, std::optional<db_app::NetworkReceiveResult> receive) {
    return on<WitnessResult<bool>>(device, [&](db_core::Db db) {
      return e2ee_post_sync_decrypt({}, keys(), clients(), db, service_, receive);
    });
  }
  // A's rows sealed and its log initialized, as the witness phases leave a trusted device.
  void initialize_log_on_a(int rows) {
    seal_rows(a_, rows);
    WitnessHydrateStep nothing = []() -> async::Task<WitnessResult<void>> { co_return WitnessResult<void>{}; };
    const auto held = ring();  // the run keeps a reference to it
    auto ran = on<WitnessResult<void>>(a_, [&](db_core::Db db) { return witness_sync_run(client_, db, held, nothing, {}); });
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }
  void set_marker(Device& device, const std::string& value_json) {
    exec(device, "INSERT OR REPLACE INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', '" +
                     value_json + "')");
  }
  void insert_orgs(Device& device, int first, int rows) {
    for (int i = first; i < first + rows; ++i)
      exec(device, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + std::to_string(i) + "', '" +
                       account_.id + "', 'name " + std::to_string(i) + "')");
  }

  std::shared_ptr<E2eeSyncService> service_ = E2eeSyncService::create();
};

TEST_F(CycleStepsTest, TheResyncMarkerHoldsTheSendBackWithoutTouchingAnything) {
  insert_orgs(a_, 0, 3);
  const auto dirty = count(a_, "SELECT count(*) FROM e2ee_dirty_rows");
  ASSERT_GT(dirty, 0);
  struct Case {
    const char* value_json;
    std::optional<std::string> error;
  };
  for (const auto& c : {Case{"\"generation-1\"", {}}, Case{"\"\"", {}},
                        Case{"{\"generation\":\"g\"}",
                             "failed to inspect RezavOviv full resync state: RezavOviv workspace projection is invalid"},
                        Case{"7", "failed to inspect RezavOviv full resync state: RezavOviv workspace projection is invalid"}}) {
    set_marker(a_, c.value_json);
    const auto epoch = service_->requested_epoch();
    const auto ran = pre_sync(a_);
    if (c.error) {
      EXPECT_EQ(ran.error().message, *c.error) << c.value_json;
    } else {
      ASSERT_TRUE(ran.has_value()) << c.value_json;
      EXPECT_EQ(ran->outcome, BeforeSendOutcome::receive_only) << c.value_json;
    }
    EXPECT_EQ(requests(), 0u) << c.value_json;
    EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_dirty_rows"), dirty) << c.value_json;
    EXPECT_EQ(service_->requested_epoch(), epoch) << c.value_json;
  }
}

TEST_F(CycleStepsTest, RefusesBeforeReadingAnything) {
  CancelSignal cancelled;
  cancelled.cancel();
  EXPECT_EQ(pre_sync(a_, cancelled).error().message, "E2EE witness request cancelled");
  // The workspace list comes before the marker: a workspace without a witness fails even while it is set.
  set_marker(a_, "\"g\"");
  auto mismatched = on<WitnessResult<PreSyncResult>>(a_, [&](db_core::Db db) {
    return e2ee_pre_sync_encrypt({}, keys(), {}, db, service_);
  });
  EXPECT_EQ(mismatched.error().message, "E2EE freshness witnesses do not match configured workspaces");
  auto post = on<WitnessResult<bool>>(a_, [&](db_core::Db db) {
    return e2ee_post_sync_decrypt({}, std::make_shared<const WorkspaceKeyRings>(), {}, db, service_, std::nullopt);
  });
  EXPECT_EQ(post.error().message, "E2EE freshness witnesses do not match configured workspaces");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(CycleStepsTest, SealsAtMost64RowsARun) {
  initialize_log_on_a(1);
  insert_orgs(a_, 100, 70);
  ASSERT_EQ(count(a_, "SELECT count(*) FROM e2ee_dirty_rows"), 70);
  // Publications refused (what they would do is covered below): the sealing alone is looked at, and
  // the workspace's failure does not stop the run from proceeding with what it sealed.
  proxy_->add_rule({.method = "POST"}, FaultProxy::Answer{.status = 500});
  const auto first = pre_sync(a_);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->outcome, BeforeSendOutcome::proceed);
  EXPECT_GT(first->encrypted_fields, 0u);
  EXPECT_EQ(first->failures.ids(), std::vector<std::string>{account_.id});
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_dirty_rows"), 6);
  EXPECT_EQ(static_cast<std::int64_t>(first->encrypted_fields), count(a_, "SELECT count(*) FROM e2ee_witness_pending"));
  ASSERT_TRUE(pre_sync(a_).has_value());
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_dirty_rows"), 0);
}

TEST_F(CycleStepsTest, WhatASealsReachesBsRowsThroughBsPostSync) {
  initialize_log_on_a(2);
  insert_orgs(a_, 10, 2);
  ASSERT_TRUE(pre_sync(a_).has_value());
  // B: the refresh files a request for the pages with events; a clean receive lets the pass repair
  // from the witness, so the rows arrive; the next run has nothing left.
  const auto followed = post_sync(b_, received(0, true));
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  for (int runs = 0; runs < 5 && count(b_, "SELECT count(*) FROM organizations") < 4; ++runs)
    ASSERT_TRUE(post_sync(b_, received(0, true)).has_value());
  EXPECT_EQ(count(b_, "SELECT count(*) FROM organizations WHERE name IN ('name 0', 'name 1', 'name 10', 'name 11')"), 4);
  EXPECT_EQ(post_sync(b_, received(0, true)).value(), false);
  EXPECT_EQ(service_->requested_epoch(), service_->reconciled_epoch());
  // A's witness tables follow what it published; a run with nothing to seal still refreshes.
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_pending"), 0);
  EXPECT_EQ(static_cast<std::int64_t>(store_->head(account_.id)->head_sequence), cursor(a_));
  const auto posts = requests_with("POST");
  const auto gets = requests_with("GET");
  const auto idle = pre_sync(a_);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->encrypted_fields, 0u);
  EXPECT_EQ(requests_with("POST"), posts);
  EXPECT_GT(requests_with("GET"), gets);
}

TEST_F(CycleStepsTest, TheReceiveDecidesWhetherThePassRepairsAndWhetherAnotherFollows) {
  initialize_log_on_a(2);
  ASSERT_TRUE(post_sync(b_, received(0, true)).has_value());  // B joins; a pass is now owed
  struct Case {
    const char* name;
    std::optional<db_app::NetworkReceiveResult> receive;
    bool marker;
    bool follow_up;
  };
  const Case cases[] = {
      {"clean, complete receive", received(0, true), false, false},
      {"no receive", std::nullopt, false, true},
      {"incomplete receive", received(0, false), false, true},
      {"receive with a failure", received(0, true, std::nullopt, nlohmann::json::object()), false, true},
      {"receive with an error", received(0, true, "offline"), false, true},
      {"clean receive while the marker is set", received(0, true), true, true},
  };
  for (const auto& c : cases) {
    exec(b_, "DELETE FROM sync_state WHERE id = 'rezavoviv_full_resync_pending'");
    if (c.marker) set_marker(b_, "\"g\"");
    service_->request_reconciliation();  // a pass is due in every case
    const auto followed = post_sync(b_, c.receive);
    ASSERT_TRUE(followed.has_value()) << c.name << ": " << followed.error().message;
    EXPECT_EQ(*followed, c.follow_up) << c.name;
    EXPECT_EQ(service_->requested_epoch() > service_->reconciled_epoch(), c.follow_up) << c.name;
    // An incomplete snapshot leaves a request behind; settle it before the next case.
    exec(b_, "DELETE FROM sync_state WHERE id = 'rezavoviv_full_resync_pending'");
    service_->raise_reconciled_epoch(service_->requested_epoch());
  }
  // Nothing due and no dirty row: no follow-up; a dirty row waiting: one.
  EXPECT_EQ(post_sync(b_, received(0, true)).value(), false);
  insert_orgs(b_, 50, 1);
  EXPECT_EQ(post_sync(b_, received(0, true)).value(), true);
}

TEST_F(CycleStepsTest, AFailingWorkspaceIsSkippedAndTheCycleEndsWithItsError) {
  // The account's workspace and a desk, both with their logs initialized on A.
  auto desk = store_->add_account(std::nullopt, "desk").value();
  auto desk_client = witness_endpoint_validate({proxy_->url("/witness/" + desk.id), desk.token}, desk.id).value();
  auto both = [&] {
    WorkspaceKeyRings out = rings();
    out.emplace(desk.id, ring());
    return std::make_shared<const WorkspaceKeyRings>(std::move(out));
  };
  const WitnessClients clients{{account_.id, client_}, {desk.id, desk_client}};
  for (const auto& ws : {account_.id, desk.id})
    exec(a_, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + ws + "', '" + ws + "', 'Acme')");
  ASSERT_TRUE(db_app::replica_publish_all(*a_.conn, *both(), {}).has_value());
  WitnessHydrateStep nothing = []() -> async::Task<WitnessResult<void>> { co_return WitnessResult<void>{}; };
  const auto held = ring();
  for (const auto& [id, client] : clients) {
    auto ran = on<WitnessResult<void>>(a_, [&](db_core::Db db) { return witness_sync_run(client, db, held, nothing, {}); });
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }

  // The steps as the hooks get them: the pre-sync run's failures reach the post-sync run.
  auto hooks = e2ee_cycle_steps(service_);
  // The desk's publications fail; its reads still answer, so only the pre-sync run sees the failure.
  proxy_->add_rule({.method = "POST", .path_prefix = "/witness/" + desk.id}, FaultProxy::Answer{.status = 500});
  for (const auto& ws : {account_.id, desk.id})
    exec(a_, "UPDATE organizations SET name = 'Acme Ltd' WHERE id = 'org-" + ws + "'");
  const auto before = on<WitnessResult<BeforeSendOutcome>>(a_, [&](db_core::Db db) {
    return hooks.pre_sync(ReplicaHookRun{{both(), clients, ReplicaState::configured}, {}, db});
  });
  ASSERT_TRUE(before.has_value()) << before.error().message;
  EXPECT_EQ(*before, BeforeSendOutcome::proceed);  // the cycle sends what was sealed
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_dirty_rows"), 0);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_pending WHERE workspace_id = '" + account_.id + "'"), 0);
  EXPECT_GT(count(a_, "SELECT count(*) FROM e2ee_witness_pending WHERE workspace_id = '" + desk.id + "'"), 0);

  const auto after = on<WitnessResult<AfterReceiveOutcome>>(a_, [&](db_core::Db db) {
    return hooks.post_sync(ReplicaHookRun{{both(), clients, ReplicaState::configured}, {}, db}, received(0, true));
  });
  const std::string desk_failed =
      "E2EE witness workspace " + desk.id + " failed: E2EE witness publication was rejected with status 500 Internal Server Error";
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message, desk_failed);
  // Carried once: the next cycle starts afresh.
  proxy_->clear_rules();
  ASSERT_TRUE(on<WitnessResult<BeforeSendOutcome>>(a_, [&](db_core::Db db) {
                return hooks.pre_sync(ReplicaHookRun{{both(), clients, ReplicaState::configured}, {}, db});
              }).has_value());
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_pending"), 0);
  const auto settled = on<WitnessResult<AfterReceiveOutcome>>(a_, [&](db_core::Db db) {
    return hooks.post_sync(ReplicaHookRun{{both(), clients, ReplicaState::configured}, {}, db}, received(0, true));
  });
  ASSERT_TRUE(settled.has_value()) << settled.error().message;
}

}  // namespace
}  // namespace db_sync
