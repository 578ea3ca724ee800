#pragma once
// A migrated app.db opened with the sync extension, its runtime connected to the relay in process, the
// workspace's keys and witness client installed, the workspace claimed and a recovery state begun: the
// ground for stepping the full-resync recovery phase by phase.
#include <gtest/gtest.h>

#include <db-app/rezavoviv/binding.hpp>
#include <db-sync/witness/client.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/runtime/recovery_step.hpp"
#include "fixture.hpp"

namespace db_plugin {

inline constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

inline e2ee::RecoveryKey root_secret() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

class RecoveryStepFixture : public ::testing::Test {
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
  void exec(const std::string& sql) { database_.exec(sql); }
  std::string text(const std::string& sql) { return database_.text(sql); }
  std::string phase() {
    return text("SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = "
                "'rezavoviv_full_resync_recovery_v1'");
  }
  void set_phase(const std::string& name) {
    exec("UPDATE sync_state SET value_json = json_set(value_json, '$.phase', '" + name +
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

}  // namespace db_plugin
