// configure_rezavoviv_token on a migrated app.db opened with the sync extension, the relay in process
// as the RezavOviv service and the freshness witness, the recovery runner a fake that records its
// calls: the outcomes and their texts, the causes that start a full resync, and a configuration that
// gives way to a newer one or to an activity.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <async/cancel.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <db-app/rezavoviv/binding.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/configure_token_command.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "fixture.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

constexpr const char* kOtherWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// The recovery runner's calls; the first stop can be held until `release`.
struct FakeRunner {
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::vector<std::string> starts;
  std::vector<RezavovivRuntimeConfig> configs;
  bool hold_first_stop = false;
  async::CancelToken release;

  std::vector<std::string> started() {
    std::lock_guard lock(mutex);
    return starts;
  }
};

async::Task<void> fake_stop(std::shared_ptr<FakeRunner> runner) {
  if (runner->stops.fetch_add(1) == 0 && runner->hold_first_stop) co_await runner->release.cancelled();
}

async::Task<void> fake_start(std::shared_ptr<FakeRunner> runner, std::string generation, RezavovivRuntimeConfig config) {
  std::lock_guard lock(runner->mutex);
  runner->starts.push_back(std::move(generation));
  runner->configs.push_back(std::move(config));
  co_return;
}

class ConfigureTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = database_.run(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
    runtime_ = std::make_shared<DbRuntime>(*database_.db);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    exec("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
    exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')");
    const auto key_text = e2ee::e2ee_key_text(e2ee::e2ee_random_key()->bytes()).reveal_copy();
    ASSERT_TRUE(database_.run(import_e2ee_identity(secrets_, account_.id, key_text)).has_value());
  }
  void TearDown() override {
    (void)database_.run(runtime_->rezavoviv()->stop());
    runtime_.reset();
    database_.run(server_.stop());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  RezavovivTokenInputs request() const {
    return {.database_id = base() + "/db/" + account_.id,
            .token = account_.token,
            .shared = {.workspace_id = account_.id,
                       .e2ee_witness = {base() + "/witness/" + account_.id, account_.token}}};
  }
  RezavovivTokenInputs with_projection() const {
    auto inputs = request();
    const auto& id = account_.id;
    inputs.shared.workspace_projection =
        db_app::RezavovivWorkspaceProjection{id, id, {{id, id, "personal", "", "m-1", "owner", "t", "t", "t", "t"}}};
    return inputs;
  }
  RezavovivRecoveryRunner fake_runner() const {
    return {.stop = [r = runner_] { return fake_stop(r); },
            .start = [r = runner_](std::string g, RezavovivRuntimeConfig c) { return fake_start(r, std::move(g), std::move(c)); }};
  }
  async::Task<std::string> configure_task(RezavovivTokenInputs inputs) {
    auto outcome = co_await configure_rezavoviv_token(runtime_, secrets_, std::move(inputs), fake_runner());
    if (!outcome) co_return outcome.error().to_string();
    co_return *outcome == RezavovivTokenConfigurationResult::configured ? "configured" : "account_mismatch";
  }
  std::string configure(RezavovivTokenInputs inputs) { return database_.run(configure_task(std::move(inputs))); }

  void exec(const std::string& sql) { database_.exec(sql); }
  std::string text(const std::string& sql) { return database_.text(sql); }
  std::string setting(const std::string& id) {
    return text("SELECT value_json FROM sync_state WHERE id = '" + id + "'");
  }
  db_core::rezavoviv_ops::RezavovivRuntimeState runtime_state() {
    auto& cell = runtime_->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    return cell.state;
  }
  // What every outcome other than "configured" leaves: no runtime configuration, no keys, no witnesses.
  void expect_undone() {
    EXPECT_FALSE(runtime_state().running);
    EXPECT_EQ(runtime_state().config, std::nullopt);
    EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::off);
    EXPECT_FALSE(runtime_->e2ee_sync()->e2ee_sync_workspace_known(account_.id));
  }
  void bind_to_other_account() {
    auto claimed = database_.run(database_.db->run([](db_core::Connection& conn) {
      return db_app::rezavoviv_workspace_claim(conn, kOtherWorkspace, db_sync::CancelSignal{});
    }));
    ASSERT_TRUE(claimed.has_value());
  }

  testing::Database database_{{}, true};
  test_support::TempDir relay_dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(relay_dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::shared_ptr<DbRuntime> runtime_;
  std::shared_ptr<testing::MemorySecrets> secrets_ = std::make_shared<testing::MemorySecrets>();
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
};

TEST_F(ConfigureTokenTest, ConfiguresTheAccountAndStartsTheRuntime) {
  ASSERT_EQ(configure(request()), "configured");
  const auto state = runtime_state();
  EXPECT_TRUE(state.running);
  ASSERT_TRUE(state.config.has_value());
  EXPECT_EQ(state.config->connection_string, base() + "/db/" + account_.id);
  EXPECT_EQ(state.config->sync_interval_ms, 30'000u);
  EXPECT_EQ(state.config->wait_ms, 5'000);
  EXPECT_EQ(state.config->max_retries, 3);
  EXPECT_EQ(runtime_->e2ee_sync()->replica_state(), db_sync::ReplicaState::configured);
  EXPECT_EQ(runtime_->e2ee_sync()->witness_client_map_clone().count(account_.id), 1u);
  EXPECT_EQ(text("SELECT workspace_id FROM sessions WHERE id = 's1'"), account_.id);
  EXPECT_EQ(runner_->stops.load(), 1);
  EXPECT_TRUE(runner_->started().empty());
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "(none)");  // no projection: no filter check
  EXPECT_EQ(text("SELECT count(*) FROM rezavoviv_writable_workspaces"), "0");  // nor a writable list
  EXPECT_EQ(runtime_->last_configuration_error(), std::nullopt);

  // The same configuration again: everything stopped and installed anew.
  EXPECT_EQ(configure(request()), "configured");
  EXPECT_TRUE(runtime_state().running);
  EXPECT_EQ(runner_->stops.load(), 2);
}

TEST_F(ConfigureTokenTest, RefusalsAndMismatchesAnswerWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(RezavovivTokenInputs&)> change;
    std::string expected;
  };
  const auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::vector<Case> cases = {
      {"blank database id", [](auto& in) { in.database_id = "  "; }, "RezavOviv database ID is required"},
      {"blank token", [](auto& in) { in.token = ""; }, "RezavOviv access token is required"},
      {"no recovery key", [](auto& in) { in.shared.workspace_id = kOtherWorkspace; },
       "end-to-end encryption recovery key setup is required before RezavOviv can start"},
      {"witness of another workspace",
       [this](auto& in) { in.shared.e2ee_witness.endpoint = base() + "/witness/" + kOtherWorkspace; },
       "E2EE witness configuration is invalid"},
      {"projection of the account in other letter case",
       [&](auto& in) {
         in = with_projection();
         in.shared.workspace_projection->account_user_id = upper(account_.id);
       },
       "RezavOviv workspace projection is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inputs = request();
    c.change(inputs);
    EXPECT_EQ(configure(std::move(inputs)), c.expected);
  }
  EXPECT_EQ(runner_->stops.load(), 0);  // each refused before anything was stopped

  exec("UPDATE storage_migration_state SET parity_verified = 0");
  EXPECT_EQ(configure(request()), "legacy data migration needs attention before RezavOviv can start");
  EXPECT_EQ(runtime_->last_configuration_error(),
            "configure_token: legacy data migration needs attention before RezavOviv can start");
  expect_undone();
  exec("UPDATE storage_migration_state SET parity_verified = 1");

  // A database of another account: a success value, not an error, and nothing stays configured.
  bind_to_other_account();
  runner_->stops = 0;
  EXPECT_EQ(configure(request()), "account_mismatch");
  EXPECT_EQ(runner_->stops.load(), 2);  // before the attempt and in its clean-up
  expect_undone();
  EXPECT_EQ(text("SELECT json_extract(value_json, '$.account_user_id') FROM sync_state "
                 "WHERE id = 'rezavoviv_workspace_binding'"),
            kOtherWorkspace);

  // Without the sync extension there is no runtime to configure.
  testing::Database plain;
  auto local = std::make_shared<DbRuntime>(*plain.db);
  ASSERT_TRUE(plain.run(db_runtime_ready(local)).has_value());
  auto outcome = plain.run(configure_rezavoviv_token(local, secrets_, request(), {}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "rezavoviv runtime is unavailable in local-only mode");
}

TEST_F(ConfigureTokenTest, EachCauseOfAFullResyncStartsTheRecoveryRunner) {
  // Another device of the account started the witness log; this one joins it with an empty replica.
  ASSERT_TRUE(store_->publish(account_.id, sync_relay::PublishRequest{.initialize = true, .events = {}}).has_value());
  exec("DELETE FROM sessions");
  // A first configuration with a projection: the write filter is not current yet.
  ASSERT_EQ(configure(with_projection()), "configured");
  auto starts = runner_->started();
  ASSERT_EQ(starts.size(), 1u);
  const auto generation = starts[0];
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "\"" + generation + "\"");
  EXPECT_EQ(text("SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = "
                 "'rezavoviv_full_resync_recovery_v1'"),
            "need_barrier_insert");  // the first logout ran in the attempt
  EXPECT_EQ(text("SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND key = 'filter'"),
            "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)");
  EXPECT_EQ(runner_->configs[0].sync_interval_ms, 30'000u);

  // An unfinished earlier run: resumed under its generation.
  ASSERT_EQ(configure(with_projection()), "configured");
  EXPECT_EQ(runner_->started(), (std::vector<std::string>{generation, generation}));

  // Finished: the filter is current and the memberships unchanged, so the runtime starts.
  exec("DELETE FROM sync_state WHERE id LIKE 'rezavoviv_full_resync_%'");
  ASSERT_EQ(configure(with_projection()), "configured");
  EXPECT_EQ(runner_->started().size(), 2u);
  EXPECT_TRUE(runtime_state().running);
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "(none)");

  // A workspace the account no longer belongs to: a fresh generation.
  exec("INSERT INTO workspace_memberships (id, workspace_id, user_id, role) VALUES ('m-old', '" +
       std::string(kOtherWorkspace) + "', '" + account_.id + "', 'member')");
  ASSERT_EQ(configure(with_projection()), "configured");
  starts = runner_->started();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(starts[2], generation);
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "\"" + starts[2] + "\"");
}

// A first pending change past 32 MiB is no window the send limits allow: the configuration marks a
// full resync instead of starting the runtime, and says why.
TEST_F(ConfigureTokenTest, AnOutboxPastTheSendLimitsIsRecoveredInsteadOfSent) {
  ASSERT_EQ(configure(request()), "configured");  // e2ee_records now tracked
  // What the device held is sent first: the oversized change is then the first one pending.
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->sync_now()).has_value());
  ASSERT_EQ(text("SELECT count(*) FROM rezavoviv_changes"), "0");
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->stop()).has_value());
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('big', '" + account_.id +
       "', hex(zeroblob(17 * 1024 * 1024)))");
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  const auto answer = configure(request());
  base::log::set_subscriber(previous);

  std::vector<std::string> warned;
  for (const auto& event : log->events()) {
    if (event.name != "recovering an oversized RezavOviv outbox before it reaches the server") continue;
    std::string line;
    for (const auto& field : event.fields) line += field.name + "=" + base::log::format_value(field.value) + " ";
    warned.push_back(line);
  }
  ASSERT_EQ(warned.size(), 1u) << answer;
  EXPECT_NE(warned[0].find("chunks=1 rows=1 bytes="), std::string::npos) << warned[0];
  const auto pending = setting("rezavoviv_full_resync_pending");
  EXPECT_NE(pending, "(none)");
  EXPECT_EQ("\"" + text("SELECT json_extract(value_json, '$.generation') FROM sync_state WHERE id = "
                        "'rezavoviv_full_resync_recovery_v1'") + "\"",
            pending);
  EXPECT_FALSE(runtime_state().running);
  // The recovery's filter will admit the account's own records.
  EXPECT_EQ(text("SELECT group_concat(allowed_workspace_id) FROM rezavoviv_writable_workspaces"), account_.id);
}

// A first configuration with a projection, with the runtime's own recovery task: the task walks every
// phase of the full resync it starts, the device's records reach the server and come back, and the
// runtime then syncs with nothing of the recovery left.
TEST_F(ConfigureTokenTest, TheRecoveryTaskWalksAFullResyncToItsEndAndTheRuntimeSyncs) {
  auto configured = database_.run(configure_rezavoviv_token(runtime_, secrets_, with_projection(), recovery_runner_of(runtime_)));
  ASSERT_TRUE(configured.has_value()) << configured.error().to_string();
  ASSERT_NE(setting("rezavoviv_full_resync_pending"), "(none)");
  for (int i = 0; i < 300 && setting("rezavoviv_full_resync_recovery_v1") != "(none)"; ++i)
    database_.run(async::sleep(std::chrono::milliseconds(100)));
  EXPECT_EQ(setting("rezavoviv_full_resync_recovery_v1"), "(none)") << runtime_->recovery_progress()->snapshot().error.value_or("");
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "(none)");
  EXPECT_NE(text("SELECT count(*) FROM e2ee_records"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM e2ee_records WHERE id LIKE '__corvane_rezavoviv_control%'"), "0");
  EXPECT_EQ(text("SELECT title FROM sessions WHERE id = 's1'"), "Planning");
  EXPECT_TRUE(runtime_state().running);
}

// The relay's own set-up record names no projection. A full resync left unfinished by an earlier run
// resumes without one, with the runtime's own recovery task: the account's workspace is the writable
// one, so the barrier reaches the server and is confirmed, the recovery ends, and what the user writes
// sealed afterwards passes the filter and reaches the server too.
TEST_F(ConfigureTokenTest, ARecoveryWithoutAProjectionWalksToItsEndAndLaterChangesAreSent) {
  exec("INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_pending', "
       "'\"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\"')");
  auto configured = database_.run(configure_rezavoviv_token(runtime_, secrets_, request(), recovery_runner_of(runtime_)));
  ASSERT_TRUE(configured.has_value()) << configured.error().to_string();
  EXPECT_EQ(text("SELECT group_concat(allowed_workspace_id) FROM rezavoviv_writable_workspaces"), account_.id);
  for (int i = 0; i < 300 && setting("rezavoviv_full_resync_recovery_v1") != "(none)"; ++i)
    database_.run(async::sleep(std::chrono::milliseconds(100)));
  ASSERT_EQ(setting("rezavoviv_full_resync_recovery_v1"), "(none)")
      << runtime_->recovery_progress()->snapshot().error.value_or("");
  EXPECT_EQ(setting("rezavoviv_full_resync_pending"), "(none)");
  EXPECT_EQ(text("SELECT count(*) FROM e2ee_records WHERE id LIKE '__corvane_rezavoviv_control%'"), "0");
  EXPECT_TRUE(runtime_state().running);

  // Served to any other device: the changes of the account's database on the relay.
  const auto served = [&] {
    auto page = store_->changes_page(account_.id, {.site_id = std::string(32, '0'), .after = 0, .limit = 4096});
    return page ? page->changes.size() : 0u;
  };
  const auto before = served();
  EXPECT_GT(before, 0u);
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('later', '" + account_.id + "', 'sealed')");
  ASSERT_TRUE(database_.run(runtime_->rezavoviv()->sync_now()).has_value());
  EXPECT_GT(served(), before);
}

// A configuration held in its first step while something newer happens: it gives way once its work has
// wound down, and leaves nothing configured; a newer configuration then runs normally.
TEST_F(ConfigureTokenTest, GivesWayToANewerConfigurationOrAnActivity) {
  const auto wait_for = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ready();
  };
  for (const bool by_activity : {false, true}) {
    SCOPED_TRACE(by_activity ? "activity" : "newer configuration");
    runner_ = std::make_shared<FakeRunner>();
    runner_->hold_first_stop = true;
    auto first = async::spawn(database_.runtime.executor(), configure_task(request()));
    ASSERT_TRUE(wait_for([&] { return runner_->stops.load() == 1; }));
    std::optional<async::JoinHandle<std::string>> second;
    if (by_activity) {
      runtime_->e2ee_sync()->register_rezavoviv_activity("capture", "k");
    } else {
      const auto before = current_rezavoviv_generation(*runtime_);
      second = async::spawn(database_.runtime.executor(), configure_task(request()));
      ASSERT_TRUE(wait_for([&] { return current_rezavoviv_generation(*runtime_) != before; }));
    }
    runner_->release.cancel();
    auto given_way = database_.run(first.join());
    ASSERT_TRUE(given_way.has_value());
    if (by_activity) {
      EXPECT_EQ(*given_way, "rezavoviv_activity_deferred");
      expect_undone();
      EXPECT_EQ(runner_->stops.load(), 2);  // the clean-up stopped the runner again
      // Deferred while the activity lasts, before anything is stopped.
      EXPECT_EQ(configure(request()), "rezavoviv_activity_deferred");
      EXPECT_EQ(runner_->stops.load(), 2);
      ASSERT_TRUE(runtime_->e2ee_sync()->remove_rezavoviv_activity("capture", "k"));
      EXPECT_EQ(configure(request()), "configured");
    } else {
      EXPECT_EQ(*given_way, "rezavoviv_configuration_cancelled");
      auto newer = database_.run(second->join());
      ASSERT_TRUE(newer.has_value());
      EXPECT_EQ(*newer, "configured");
      EXPECT_TRUE(runtime_state().running);
    }
  }
}

}  // namespace
}  // namespace db_plugin
