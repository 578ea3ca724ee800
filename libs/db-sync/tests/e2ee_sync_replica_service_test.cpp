// The replica service pass on one device over the relay: its checks, the workspace order, and a
// failing workspace that does not hold the others back.
#include <gtest/gtest.h>

#include "db-sync/e2ee_sync/replica_service.hpp"
#include "witness_devices.hpp"

namespace db_sync {
namespace {

WitnessClient client_for(std::string id) {
  return WitnessClient{web_url::Url{}, "token", std::move(id), nullptr};
}

TEST(WitnessedWorkspaceIds, BothMapsMustNameTheSameWorkspaces) {
  const auto rings = [](std::vector<std::string> ids) {
    WorkspaceKeyRings out;
    for (auto& id : ids) out.emplace(id, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
    return out;
  };
  const auto clients = [](std::vector<std::string> ids) {
    WitnessClients out;
    for (auto& id : ids) out.emplace(id, client_for(id));
    return out;
  };
  EXPECT_EQ(witnessed_workspace_ids(rings({"b", "a", "ab"}), clients({"ab", "b", "a"})).value(),
            (std::vector<std::string>{"a", "ab", "b"}));
  struct Case {
    const char* name;
    std::vector<std::string> keys, witnesses;
  };
  for (const auto& c : {Case{"none", {}, {}}, Case{"a witness without a workspace", {}, {"a"}},
                        Case{"two workspaces, one witness", {"a", "b"}, {"a"}},
                        Case{"another spelling", {"a", "B"}, {"a", "b"}}}) {
    EXPECT_EQ(witnessed_workspace_ids(rings(c.keys), clients(c.witnesses)).error().message,
              "E2EE freshness witnesses do not match configured workspaces")
        << c.name;
  }
}

class ReplicaServicePassTest : public WitnessDevicesTest {
 protected:
  WitnessResult<ReplicaPassOutcome> pass(WitnessClients clients, CancelSignal cancel = {}) {
    WorkspaceKeyRings copy;
    for (const auto& [id, ring] : rings_) copy.emplace(id, e2ee::WorkspaceKeyRing{ring.current.clone(), {}});
    auto keys = std::make_shared<const WorkspaceKeyRings>(std::move(copy));
    return on<WitnessResult<ReplicaPassOutcome>>(a_, [&](db_core::Db db) {
      return e2ee_replica_service(cancel, clients, keys, db, service_);
    });
  }
  void SetUp() override {
    WitnessDevicesTest::SetUp();
    rings_ = rings();
  }
  std::shared_ptr<E2eeSyncService> service_ = E2eeSyncService::create();
  WorkspaceKeyRings rings_;
};

TEST_F(ReplicaServicePassTest, RefusesACancelledOrUnconfiguredPass) {
  CancelSignal cancelled;
  cancelled.cancel();
  EXPECT_EQ(pass({}, cancelled).error().message, "E2EE witness request cancelled");
  EXPECT_EQ(pass({}).error().message, "E2EE replica service is not configured");
  EXPECT_TRUE(proxy_->requests().empty());
}

TEST_F(ReplicaServicePassTest, SealsPublishesAndSettles) {
  exec(a_, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-1', '" + account_.id + "', 'Acme')");
  // The first pass: the new log cannot be initialized before anything is sealed; the rows are sealed
  // and the workspace's failure is reported with its id.
  const auto first = pass({{account_.id, client_}});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "E2EE witness workspace " + account_.id +
                                       " failed: E2EE freshness witness must be initialized from an existing trusted device");
  EXPECT_GT(count(a_, "SELECT count(*) FROM e2ee_local_state"), 0);
  // The next one initializes the log, publishes and settles.
  EXPECT_EQ(pass({{account_.id, client_}}).value(), ReplicaPassOutcome::caught_up);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_pending"), 0);
  EXPECT_EQ(static_cast<std::int64_t>(store_->head(account_.id)->head_sequence),
            count(a_, "SELECT count(*) FROM e2ee_local_state"));
  EXPECT_EQ(service_->reconciled_epoch(), service_->requested_epoch());
}

TEST_F(ReplicaServicePassTest, AFailingWorkspaceIsSkippedWhileTheOthersGoOn) {
  auto desk = store_->add_account(std::nullopt, "desk").value();
  auto desk_client = witness_endpoint_validate({proxy_->url("/witness/" + desk.id), desk.token}, desk.id).value();
  rings_.emplace(desk.id, e2ee::WorkspaceKeyRing{*e2ee::e2ee_workspace_key_generate(), {}});
  for (const auto& ws : {account_.id, desk.id})
    exec(a_, "INSERT INTO organizations (id, workspace_id, name) VALUES ('org-" + ws + "', '" + ws + "', 'Acme')");
  WitnessClients clients{{account_.id, client_}, {desk.id, desk_client}};
  ASSERT_FALSE(pass(clients).has_value());  // seals both; neither log can be initialized yet
  // The desk's witness fails; the account's workspace is initialized and published all the same.
  proxy_->add_rule({.method = "", .path_prefix = "/witness/" + desk.id}, FaultProxy::Answer{.status = 500});
  const auto second = pass(clients);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message,
            "E2EE witness workspace " + desk.id + " failed: E2EE witness read was rejected with status 500 Internal Server Error");
  EXPECT_GT(store_->head(account_.id)->head_sequence, 0u);
  EXPECT_EQ(count(a_, "SELECT count(*) FROM e2ee_witness_pending WHERE workspace_id = '" + account_.id + "'"), 0);
  EXPECT_GT(count(a_, "SELECT count(*) FROM e2ee_witness_pending WHERE workspace_id = '" + desk.id + "'"), 0);
}

}  // namespace
}  // namespace db_sync
