// configure_e2ee_replica on a temp app.db migrated by the real migrations, with the sync relay in
// process as the freshness witness: a configured device's rows claimed and published, the failures
// that change nothing, a database of another account answered "account_mismatch", and a witness that
// cannot be initialised leaving the encrypted-sync service reset.
#include <gtest/gtest.h>

#include <mutex>

#include <async/runtime.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/replica_configuration.hpp"
#include "fixture.hpp"
#include "memory_secrets.hpp"
#include "scripted_network.hpp"

namespace db_plugin {
namespace {

using testing::Database;

constexpr const char* kOtherWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// The relay in process, serving one account.
struct Relay {
  test_support::TempDir dir;
  std::unique_ptr<sync_relay::Store> store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay{*store};
  sync_relay::NewAccount account = store->add_account(std::nullopt, "laptop").value();
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  sync_relay::Server server{relay};
  std::uint16_t port = runtime.block_on(server.listen("127.0.0.1", 0)).value();

  ~Relay() { runtime.block_on(server.stop()); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/witness/" + account.id; }
};

class ReplicaConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<DbRuntime>(*database_.db, network_);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    exec("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
    key_text_ = e2ee::e2ee_key_text(e2ee::e2ee_random_key()->bytes()).reveal_copy();
    ASSERT_TRUE(database_.run(import_e2ee_identity(secrets_, relay_.account.id, key_text_)).has_value());
  }

  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::string value(const std::string& sql) {
    auto read = database_.run(database_.db->run([&](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return *row ? stmt->column_text(0) : std::string("(none)");
    }));
    EXPECT_TRUE(read.has_value()) << sql;
    return read.value_or("(error)");
  }

  RezavovivConfigurationInputs request() const {
    return {.workspace_id = relay_.account.id, .e2ee_witness = {relay_.endpoint(), relay_.account.token}};
  }
  db_app::RezavovivWorkspaceProjection own_projection() const {
    const auto& id = relay_.account.id;
    return {id, id, {{id, id, "personal", "", "m-1", "owner", "t", "t", "t", "t"}}};
  }
  std::string configure(RezavovivConfigurationInputs request) {
    auto outcome = database_.run(configure_e2ee_replica(runtime_, secrets_, std::move(request)));
    if (!outcome) return outcome.error().to_string();
    return *outcome == RezavovivTokenConfigurationResult::configured ? "configured" : "account_mismatch";
  }
  std::int64_t relay_head() {
    auto head = relay_.store->head(relay_.account.id);
    return head ? static_cast<std::int64_t>(head->head_sequence) : -1;
  }

  Relay relay_;
  Database database_;
  std::shared_ptr<testing::ScriptedNetwork> network_;  // none: local-only mode
  std::shared_ptr<DbRuntime> runtime_;
  std::shared_ptr<testing::MemorySecrets> secrets_ = std::make_shared<testing::MemorySecrets>();
  std::string key_text_;
};

TEST_F(ReplicaConfigurationTest, ClaimsPublishesInitialisesTheWitnessAndEntersReplicaMode) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
  auto with_projection = request();
  with_projection.workspace_projection = own_projection();
  ASSERT_EQ(configure(with_projection), "configured");

  const auto& account = relay_.account.id;
  EXPECT_EQ(value("SELECT workspace_id FROM sessions WHERE id = 's1'"), account);
  EXPECT_EQ(value("SELECT json_extract(value_json, '$.account_user_id') FROM sync_state "
                  "WHERE id = 'rezavoviv_workspace_binding'"),
            account);
  EXPECT_EQ(value("SELECT count(*) FROM workspace_memberships"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM e2ee_witness_pending"), "0");
  EXPECT_GT(relay_head(), 0);
  EXPECT_EQ(value("SELECT count(*) FROM e2ee_local_state"), std::to_string(relay_head()));
  EXPECT_TRUE(runtime_->e2ee_sync()->replica_is_active());
  EXPECT_EQ(runtime_->last_configuration_error(), std::nullopt);

  // Configured again: the replica mode of the first is reset and installed anew; nothing is published
  // twice.
  const auto head = relay_head();
  EXPECT_EQ(configure(request()), "configured");
  EXPECT_TRUE(runtime_->e2ee_sync()->replica_is_active());
  EXPECT_EQ(relay_head(), head);
}

// The reports of one configuration: the phases in their order, counts that only grow, and a last
// report of each phase that matches what the database holds afterwards. The reporter's interval is
// the command's own, so a test library small enough to seal in one page still shows every phase.
TEST_F(ReplicaConfigurationTest, ReportsItsPhasesAndCountsAsItGoes) {
  for (int i = 0; i < 70; ++i)
    exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s" + std::to_string(i) + "', '', 'Meeting')");
  std::vector<ReplicaConfigurationProgress> reports;
  std::mutex reports_mutex;
  ReplicaProgressSink sink = [&](const ReplicaConfigurationProgress& now) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(now);
  };
  auto outcome = database_.run(configure_e2ee_replica(runtime_, secrets_, request(), sink));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_FALSE(reports.empty());
  std::vector<ReplicaConfigurationPhase> phases;
  for (const auto& r : reports)
    if (phases.empty() || phases.back() != r.phase) phases.push_back(r.phase);
  using P = ReplicaConfigurationPhase;
  EXPECT_EQ(phases, (std::vector<P>{P::claiming, P::sealing, P::publishing, P::hydrating}));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const auto &a = reports[i - 1], &b = reports[i];
    EXPECT_TRUE(b.rows_sealed >= a.rows_sealed && b.records_sealed >= a.records_sealed &&
                b.witness_records_published >= a.witness_records_published && b.hydration_pages >= a.hydration_pages)
        << "report " << i;
  }
  const auto& last = reports.back();
  EXPECT_EQ(last.rows_claimed, 70u);
  EXPECT_EQ(last.rows_sealed, last.rows_claimed);
  EXPECT_EQ(std::to_string(last.records_sealed), value("SELECT count(*) FROM e2ee_local_state"));
  EXPECT_EQ(last.witness_records_to_publish, last.records_sealed);
  EXPECT_GE(last.hydration_pages, 1u);
  // Without a sink the command reports nothing and behaves the same.
  EXPECT_EQ(configure(request()), "configured");
}

struct FailureCase {
  const char* name;
  std::function<void(RezavovivConfigurationInputs&)> change;
  std::string text;
};

// Each of these fails before any row is claimed or anything is sent; the text is kept for the status.
TEST_F(ReplicaConfigurationTest, InputsThatCannotBeUsedFailBeforeAnythingChanges) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
  const auto& id = relay_.account.id;
  db_app::RezavovivWorkspaceProjection foreign = own_projection();
  foreign.account_user_id = kOtherWorkspace;
  db_app::RezavovivWorkspaceProjection without_owner = own_projection();
  without_owner.workspaces.front().role = "member";
  const std::vector<FailureCase> cases = {
      {"no uuid", [](auto& r) { r.workspace_id = "laptop"; }, "E2EE account ID is invalid"},
      {"no recovery key", [](auto& r) { r.workspace_id = kOtherWorkspace; },
       "end-to-end encryption recovery key setup is required before sync can start"},
      {"grant without projection",
       [](auto& r) { r.workspace_key_grants.push_back({kOtherWorkspace, "k", "e", "n", "c", true}); },
       "workspace E2EE grant targets an unavailable workspace"},
      {"another account's projection", [&](auto& r) { r.workspace_projection = foreign; }, "RezavOviv workspace projection is invalid"},
      {"projection breaking its rules", [&](auto& r) { r.workspace_projection = without_owner; },
       "RezavOviv workspace projection is invalid"},
      {"plain http to another host",
       [&](auto& r) { r.e2ee_witness.endpoint = "http://relay.example.com/witness/" + id; },
       "E2EE witness configuration is invalid"},
      {"endpoint of another workspace",
       [&](auto& r) { r.e2ee_witness.endpoint = relay_.endpoint() + "x"; }, "E2EE witness configuration is invalid"},
      {"no url", [](auto& r) { r.e2ee_witness.endpoint = "relay"; }, "E2EE witness endpoint is invalid"},
      {"no token", [](auto& r) { r.e2ee_witness.access_token = ""; }, "E2EE witness configuration is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = request();
    c.change(changed);
    EXPECT_EQ(configure(std::move(changed)), c.text);
    EXPECT_EQ(runtime_->last_configuration_error(), "configure_replica: " + c.text);
  }
  runtime_->e2ee_sync()->register_rezavoviv_activity("capture", "s1:t1");
  EXPECT_EQ(configure(request()), "rezavoviv_activity_deferred");
  runtime_->e2ee_sync()->remove_rezavoviv_activity("capture", "s1:t1");
  exec("DELETE FROM storage_migration_state");
  EXPECT_EQ(configure(request()), "legacy data migration needs attention before RezavOviv can start");

  EXPECT_EQ(value("SELECT workspace_id FROM sessions WHERE id = 's1'"), "");
  EXPECT_EQ(relay_head(), 0);
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);
}

// A configured replica keeps running through requests refused before the work: nothing is stopped.
TEST_F(ReplicaConfigurationTest, ARefusedRequestLeavesAConfiguredReplicaRunning) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
  ASSERT_EQ(configure(request()), "configured");
  auto foreign = request();
  foreign.workspace_projection = own_projection();
  foreign.workspace_projection->account_user_id = kOtherWorkspace;
  auto plain_http = request();
  plain_http.e2ee_witness.endpoint = "http://relay.example.com/witness/" + relay_.account.id;
  EXPECT_EQ(configure(foreign), "RezavOviv workspace projection is invalid");
  EXPECT_EQ(configure(plain_http), "E2EE witness configuration is invalid");
  exec("DELETE FROM storage_migration_state");
  EXPECT_EQ(configure(request()), "legacy data migration needs attention before RezavOviv can start");
  EXPECT_TRUE(runtime_->e2ee_sync()->replica_is_active());
  EXPECT_FALSE(runtime_->e2ee_sync()->e2ee_key_map()->empty());
}

TEST_F(ReplicaConfigurationTest, ARowOfAThirdWorkspaceAnswersAccountMismatchAndChangesNothing) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
  exec(std::string("INSERT INTO tags (id, workspace_id, name) VALUES ('t1', '") + kOtherWorkspace + "', 'theirs')");
  const auto binding = value("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'");
  EXPECT_EQ(configure(request()), "account_mismatch");
  EXPECT_EQ(value("SELECT workspace_id FROM sessions WHERE id = 's1'"), "");
  EXPECT_EQ(value("SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'"), binding);
  EXPECT_EQ(relay_head(), 0);
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);
  EXPECT_EQ(runtime_->last_configuration_error(), std::nullopt);
}

// A second device of the account configured while the relay's log is new: it holds nothing it could
// initialise the log from, so it fails, and the service is left reset.
TEST_F(ReplicaConfigurationTest, AWitnessOnlyAnotherDeviceCanInitialiseFailsAndResetsTheService) {
  exec("DELETE FROM e2ee_dirty_rows");
  for (const auto& table : {"humans", "synced_preferences"}) exec(std::string("DELETE FROM ") + table);
  EXPECT_EQ(configure(request()), "E2EE freshness witness must be initialized from an existing trusted device");
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);
  EXPECT_TRUE(runtime_->e2ee_sync()->e2ee_key_map()->empty());
}

// With a RezavOviv runtime, which the configuration must stop before it claims anything.
class ReplicaConfigurationWithRuntimeTest : public ReplicaConfigurationTest {
 protected:
  ReplicaConfigurationWithRuntimeTest() { network_ = std::make_shared<testing::ScriptedNetwork>(); }
};

TEST_F(ReplicaConfigurationWithRuntimeTest, ARuntimeThatCannotStopEndsTheWorkWithItsTextAndNothingClaimed) {
  exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
  network_->busy_teardown = true;
  const std::string busy = "rezavoviv local status is busy; try again";
  EXPECT_EQ(configure(request()), busy);
  EXPECT_EQ(runtime_->last_configuration_error(), "configure_replica: " + busy);
  EXPECT_EQ(value("SELECT workspace_id FROM sessions WHERE id = 's1'"), "");
  EXPECT_EQ(relay_head(), 0);
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);

  network_->busy_teardown = false;
  EXPECT_EQ(configure(request()), "configured");
  EXPECT_EQ(value("SELECT workspace_id FROM sessions WHERE id = 's1'"), relay_.account.id);
}

}  // namespace
}  // namespace db_plugin
