// The clean-receive phase of the recovery on a migrated app.db opened with the sync extension, against
// the relay in process (its change records and the workspace's witness): the receive position given up
// and the server's copy received until the barrier is back (sent there by a second device), the
// receive-started mark skipping the preparation and a restart repeating it (a populated replica
// refused), the receive's readiness and the witness's refusals, and the cancelled flag.
#include <gtest/gtest.h>

#include <db-app/rezavoviv/binding.hpp>
#include <db-core/rezavoviv/ops/recovery.hpp>
#include <db-sync/witness/client.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/runtime/recovery_clean_receive.hpp"
#include "db-plugin/runtime/recovery_step.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

e2ee::RecoveryKey root_secret() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

std::string query(testing::Database& database, const std::string& sql) { return database.text(sql); }
void exec(testing::Database& database, const std::string& sql) { database.exec(sql); }

class CleanReceiveTest : public ::testing::Test {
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
    ASSERT_TRUE(service->install_workspace_keys(workspace(), root_secret(), {}).has_value());
    auto witness = db_sync::witness_endpoint_validate({base() + "/witness/" + workspace(), account_.token}, workspace());
    ASSERT_TRUE(witness.has_value());
    service->replica_set_configured({{workspace(), *witness}});
    ASSERT_TRUE(database_.run(database_.db->run([&](db_core::Connection& conn) {
                  return db_app::rezavoviv_workspace_claim(conn, workspace(), db_sync::CancelSignal{});
                })).has_value());
    // The account's workspace is the one the write filter admits, as the account configuration leaves it.
    exec(database_, "INSERT INTO rezavoviv_writable_workspaces (allowed_workspace_id) VALUES ('" + workspace() + "')");
    auto begun = database_.run(rezavoviv_outbox_recovery_begin(*database_.db, RecoveryCancellation(db_sync::CancelSignal{}),
                                                               workspace(), workspace(),
                                                               *service->e2ee_sync_workspace_lookup(workspace())));
    ASSERT_TRUE(begun.has_value()) << begun.error().to_string();
    generation_ = *begun;
    // The earlier phases ran: the barrier went to the server (see send_barrier_from_other_device).
    exec(database_, "UPDATE sync_state SET value_json = json_set(value_json, '$.phase', 'need_clean_receive') "
                    "WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  }
  void TearDown() override {
    (void)database_.run(runtime_->rezavoviv()->stop());
    if (other_runtime_) (void)other_.run(other_runtime_->rezavoviv()->stop());
    runtime_.reset();
    other_runtime_.reset();
    database_.run(server_.stop());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& workspace() const { return account_.id; }
  RezavovivRuntimeConfig config() const {
    return {.connection_string = base() + "/db/" + account_.id,
            .auth = rezavoviv::RezavovivToken{account_.token},
            .tables = {{.table_name = "e2ee_records", .enabled = true}},
            .sync_interval_ms = 3'600'000};
  }
  void initialise_witness() {
    auto published = store_->publish(workspace(), sync_relay::PublishRequest{.initialize = true});
    ASSERT_TRUE(published.has_value() && published->has_value());
  }
  RecoveryStepRun make_run(bool flag = false) {
    return {std::make_shared<const std::atomic<bool>>(flag), db_sync::CancelSignal{}, std::make_shared<std::mutex>(),
            std::make_shared<std::optional<db_app::RezavovivRecoveryPhase>>()};
  }
  RecoveryStepContext context(RecoveryStepRun run) {
    return {.runtime = runtime_,
            .recovery_lock = &lock_,
            .run = std::move(run),
            .expected_generation = generation_,
            .config = config(),
            .witness_progress = &progress_,
            .receive_started = &receive_started_};
  }
  static std::string outcome_text(const DbResult<RecoveryStepOutcome>& outcome) {
    if (!outcome) return outcome.error().to_string();
    constexpr const char* names[] = {"advanced", "waiting", "stopped", "completed"};
    return names[static_cast<int>(*outcome)];
  }
  // One step through the recovery's entry.
  std::string step() { return outcome_text(database_.run(run_rezavoviv_recovery_step(context(make_run())))); }
  std::string phase() {
    return query(database_, "SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = "
                            "'rezavoviv_full_resync_recovery_v1'");
  }
  std::string setting(const std::string& key) {
    return query(database_, "SELECT value FROM rezavoviv_settings WHERE key = '" + key + "'");
  }
  rezavoviv_runtime::RezavovivStatus status() { return database_.run(runtime_->rezavoviv()->runtime_status()).value(); }

  // A second device of the account puts the barrier record, as this device's state holds it, on the
  // server and waits until the server confirmed it.
  void send_barrier_from_other_device() {
    other_runtime_ = std::make_shared<DbRuntime>(*other_.db);
    ASSERT_TRUE(other_.run(db_runtime_ready(other_runtime_)).has_value());
    ASSERT_TRUE(other_.run(other_runtime_->rezavoviv()->configure_and_connect(config())).has_value());
    const auto state = [&](const char* member) {
      return query(database_, std::string("SELECT json_extract(value_json, '$.") + member +
                                  "') FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'");
    };
    exec(other_, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('" + state("barrier_id") + "', '" +
                     workspace() + "', '" + state("barrier_payload") + "')");
    const std::atomic<bool> stop = false;
    for (int i = 0; i < 4; ++i) {
      auto sent = other_.run(db_core::rezavoviv_ops::rezavoviv_recovery_send_pending(*other_.db, stop));
      ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
      if (*sent == db_core::rezavoviv_ops::PendingSendOutcome::Confirmed) return;
    }
    FAIL() << "the barrier was not confirmed";
  }

  testing::Database database_{{}, true};
  testing::Database other_{{}, true};
  test_support::TempDir relay_dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(relay_dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::shared_ptr<DbRuntime> runtime_;
  std::shared_ptr<DbRuntime> other_runtime_;
  std::string generation_;
  async::Mutex lock_;
  RecoveryWitnessProgress progress_;
  bool receive_started_ = false;
};

TEST_F(CleanReceiveTest, TheServersCopyIsReceivedFromTheBeginningUntilTheBarrierIsBack) {
  initialise_witness();
  // A receive position past everything the server holds: only a reset lets the server's copy in.
  exec(database_, "SELECT rezavoviv_set('check_dbversion', '999'), rezavoviv_set('check_seq', '4')");

  // The server holds nothing yet: the receive brings nothing, so the step waits and the phase stays.
  EXPECT_EQ(step(), "waiting");
  EXPECT_EQ(phase(), "need_clean_receive");
  EXPECT_TRUE(receive_started_);
  EXPECT_EQ(setting("check_seq"), "0");
  EXPECT_FALSE(status().running);  // the background loop stays off throughout the phase
  EXPECT_TRUE(status().network_initialized);

  send_barrier_from_other_device();
  EXPECT_EQ(step(), "advanced");
  EXPECT_EQ(phase(), "need_witness_repair");
  EXPECT_FALSE(receive_started_);
  EXPECT_EQ(query(database_, "SELECT count(*) FROM e2ee_records r JOIN sync_state s ON s.id = "
                             "'rezavoviv_full_resync_recovery_v1' WHERE r.id = json_extract(s.value_json, "
                             "'$.barrier_id') AND r.payload = json_extract(s.value_json, '$.barrier_payload')"),
            "1");
  EXPECT_FALSE(status().running);
}

TEST_F(CleanReceiveTest, TheMarkGoesStraightToReceivingAndARestartPreparesAnEmptyReplicaAgain) {
  initialise_witness();
  ASSERT_EQ(step(), "waiting");
  ASSERT_TRUE(receive_started_);
  // A record appears in the replica: a step with the mark set does not look, it receives.
  exec(database_, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('stray', '" + workspace() + "', 'x')");
  EXPECT_EQ(step(), "waiting");
  EXPECT_EQ(phase(), "need_clean_receive");

  EXPECT_EQ(query(database_, "SELECT count(*) FROM e2ee_records"), "1");

  // After a restart (the mark clear) the preparation runs again: its logout discards the stray record.
  receive_started_ = false;
  EXPECT_EQ(step(), "waiting");
  EXPECT_EQ(query(database_, "SELECT count(*) FROM e2ee_records"), "0");
  EXPECT_EQ(phase(), "need_clean_receive");
  EXPECT_TRUE(receive_started_);
  receive_started_ = false;

  // A record written while the cursor is reset is found by the emptiness check that follows.
  exec(database_, "DELETE FROM e2ee_records");
  exec(database_, "CREATE TRIGGER stray_write AFTER INSERT ON rezavoviv_settings WHEN NEW.key = 'check_seq' BEGIN "
                  "INSERT OR IGNORE INTO e2ee_records (id, workspace_id, payload) VALUES ('stray', '" +
                      workspace() + "', 'x'); END");
  EXPECT_EQ(step(), "RezavOviv replica was not empty before clean recovery receive");
  EXPECT_EQ(phase(), "need_clean_receive");
  EXPECT_FALSE(receive_started_);
}

TEST_F(CleanReceiveTest, TheReceiveNeedsAnIdleConnectedRuntimeAndAnInitialisedWitness) {
  receive_started_ = true;  // straight to receiving
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->stop()).has_value());
  EXPECT_EQ(step(), "rezavoviv runtime is not started");
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->configure_and_connect(config())).has_value());
  {
    // As while a background loop runs (the one SetUp started ends by itself after a failed cycle).
    auto& cell = runtime_->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    cell.state.running = true;
  }
  EXPECT_EQ(step(), "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
  {
    auto& cell = runtime_->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    cell.state.running = false;
  }
  EXPECT_EQ(step(), "E2EE freshness witness is not initialized");
  EXPECT_EQ(phase(), "need_clean_receive");
  EXPECT_TRUE(receive_started_);
}

TEST_F(CleanReceiveTest, ACancelledFlagEndsThePhaseWithoutMovingIt) {
  initialise_witness();
  const auto load = [](db_core::Connection& conn) { return db_app::rezavoviv_recovery_state_load(conn); };
  auto state = database_.run(database_.db->run(load)).value().value();
  const auto key = runtime_->e2ee_sync()->e2ee_sync_workspace_lookup(workspace()).value();
  struct Case {
    const char* name;
    bool receive_started;
    const char* outcome;
  };
  const std::vector<Case> cases{
      // Before the logout: the tables check answers for the flag, and nothing is logged out.
      {"preparing", false, "RezavOviv recovery cancelled"},
      // After the receive: stopped before the witness and the apply.
      {"receiving", true, "stopped"},
  };
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->stop()).has_value());
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->configure_and_connect(config())).has_value());
  for (const auto& c : cases) {
    receive_started_ = c.receive_started;
    const auto ctx = context(make_run(true));
    EXPECT_EQ(outcome_text(database_.run(rezavoviv_recovery_clean_receive(ctx, state, key))), c.outcome) << c.name;
    EXPECT_EQ(receive_started_, c.receive_started) << c.name;
    EXPECT_EQ(phase(), "need_clean_receive") << c.name;
    EXPECT_TRUE(status().configured) << c.name;
    EXPECT_TRUE(status().network_initialized) << c.name;
  }
  EXPECT_EQ(query(database_, "SELECT count(*) FROM e2ee_witness_state"), "0");  // no refresh ran
}

TEST(CleanReceiveDecisionTest, OnlyAGoodCompleteReceiveWithTheBarrierEndsThePhase) {
  using rezavoviv::NetworkReceiveResult;
  using D = CleanReceiveDecision;
  const NetworkReceiveResult good{.chunks = 2, .complete = true};
  const auto with = [&](auto change) {
    NetworkReceiveResult r = good;
    change(r);
    return std::optional(r);
  };
  struct Case {
    const char* name;
    std::optional<NetworkReceiveResult> report;
    std::uint64_t applied;
    bool barrier;
    D decision;
  };
  const std::vector<Case> cases{
      {"good, complete, barrier back", good, 0, true, D::barrier_back},
      {"good and complete, no barrier yet", good, 0, false, D::progressed},
      {"good, barrier, more to come", with([](auto& r) { r.complete = false; }), 0, true, D::progressed},
      {"no chunks though complete", with([](auto& r) { r.chunks = 0; }), 0, true, D::nothing_yet},
      {"no chunks, fields applied", with([](auto& r) { r.chunks = 0; }), 3, true, D::progressed},
      {"no report", std::nullopt, 0, true, D::nothing_yet},
      {"an error text", with([](auto& r) { r.error = ""; }), 0, true, D::nothing_yet},
      {"a failure", with([](auto& r) { r.last_failure = nlohmann::json::array(); }), 0, true, D::nothing_yet},
      {"a failure, fields applied", with([](auto& r) { r.last_failure = 1; }), 1, false, D::progressed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_receive_decision(c.report, c.applied, c.barrier), c.decision) << c.name;
}

}  // namespace
}  // namespace db_plugin
