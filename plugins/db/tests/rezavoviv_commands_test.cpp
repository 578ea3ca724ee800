// The cloud-sync commands on a temp app.db migrated by the real migrations, with the RezavOviv runtime
// over a scripted extension side: configuration and its recorded error, start / stop / suspend as the
// status reports them, a start refused while an activity defers sync, the legacy-data gate, the
// sign-out suspension's key wipe, the replica branch, and the first start after launch with its warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <base/log.hpp>
#include <nlohmann/json.hpp>

#include "db-plugin/rezavoviv_commands.hpp"
#include "db-plugin/rezavoviv_guard.hpp"
#include "db-plugin/rezavoviv_records.hpp"
#include "db-plugin/startup_sequence.hpp"
#include "fixture.hpp"
#include "scripted_network.hpp"

namespace db_plugin {
namespace {

using testing::Database;
using testing::ScriptedNetwork;

bool flag(const nlohmann::json& status, const char* key) { return status.at(key).get<bool>(); }

constexpr const char* kConfig =
    R"({"connection_string":" http://relay/db?token=t ","auth":{"type":"token","token":"secret-token"},)"
    R"("tables":[{"table_name":"e2ee_records","crdt_algo":"cls","init_flags":0,"enabled":true}],"sync_interval_ms":30000})";

e2ee::RecoveryKey root_secret() {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(7);
  return e2ee::RecoveryKey(std::span<const std::uint8_t, 32>(bytes));
}

class RezavovivCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_shared<DbRuntime>(*database_.db, network_);
    ASSERT_TRUE(database_.run(db_runtime_ready(runtime_)).has_value());
    exec("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
  }
  void TearDown() override { (void)database_.run(run_rezavoviv_stop_sequence(runtime_, RezavovivStopKind::stop)); }

  void exec(const std::string& sql) {
    auto done = database_.run(database_.db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  template <class T>
  static std::string answer(const DbResult<T>& result) {
    if (!result) return result.error().to_string();
    if constexpr (std::is_void_v<T>) {
      return "null";
    } else {
      return result->dump();
    }
  }
  std::string configure(const std::string& json) { return answer(database_.run(configure_rezavoviv(runtime_, json))); }
  std::string start() { return answer(database_.run(start_rezavoviv(runtime_))); }
  std::string stop(RezavovivStopKind kind) { return answer(database_.run(run_rezavoviv_stop_sequence(runtime_, kind))); }
  std::string sync_now() { return answer(database_.run(sync_rezavoviv_now(runtime_))); }
  nlohmann::json status() {
    auto got = database_.run(get_rezavoviv_status(runtime_));
    EXPECT_TRUE(got.has_value()) << got.error().to_string();
    return got.value_or(nlohmann::json::object());
  }

  Database database_;
  std::shared_ptr<ScriptedNetwork> network_ = std::make_shared<ScriptedNetwork>();
  std::shared_ptr<DbRuntime> runtime_;
};

TEST_F(RezavovivCommandsTest, ConfigureStartStopAndSuspendAsTheStatusShowsThem) {
  auto zero = nlohmann::json::parse(kConfig);
  zero["sync_interval_ms"] = 0;
  EXPECT_EQ(configure(zero.dump()), "rezavoviv sync interval must be greater than 0");
  EXPECT_EQ(status()["configuration_error"], "configure: rezavoviv sync interval must be greater than 0");
  EXPECT_EQ(configure(std::string(kConfig) + " {}"), "trailing characters at line 1 column " +
                                                        std::to_string(std::string(kConfig).size() + 2));
  // The library's own tables never leave in plain text, whatever the configuration names.
  auto plain = nlohmann::json::parse(kConfig);
  plain["tables"].push_back({{"table_name", "sessions"}, {"enabled", true}});
  EXPECT_EQ(configure(plain.dump()), "rezavoviv syncs only the encrypted replica's records; the configuration names another table");
  EXPECT_FALSE(flag(status(), "configured"));
  EXPECT_EQ(configure(kConfig), "null");
  EXPECT_TRUE(status()["configuration_error"].is_null());

  EXPECT_EQ(start(), "null");
  auto running = status();
  EXPECT_EQ(running.size(), 19u) << running.dump();
  for (const char* key : {"running", "network_initialized", "configured", "rezavoviv_enabled", "extension_loaded"})
    EXPECT_TRUE(flag(running, key)) << key;
  EXPECT_FALSE(flag(running, "recovery_pending"));
  EXPECT_EQ(configure(kConfig), "rezavoviv runtime is active; stop it first or use rezavoviv_reconfigure");
  const auto manual = sync_now();
  EXPECT_NE(manual.find("\"receive\""), std::string::npos) << manual;

  EXPECT_EQ(stop(RezavovivStopKind::stop), "null");
  auto stopped = status();
  EXPECT_FALSE(flag(stopped, "running"));
  EXPECT_TRUE(flag(stopped, "configured"));
  EXPECT_EQ(stopped["activity_log"].size(), 1u);
  EXPECT_EQ(start(), "null") << "a start after a stop needs no new configuration";

  EXPECT_EQ(stop(RezavovivStopKind::suspend), "null");
  auto suspended = status();
  EXPECT_FALSE(flag(suspended, "configured") || flag(suspended, "running"));
  EXPECT_TRUE(suspended["last_sync"].is_null() && suspended["last_sync_at_ms"].is_null());
  EXPECT_EQ(suspended["activity_log"].size(), 1u) << "a suspension keeps the activity log";
  EXPECT_EQ(start(), "rezavoviv runtime is not configured");
  EXPECT_EQ(status()["configuration_error"], "start: rezavoviv runtime is not configured");
  EXPECT_EQ(suspended.dump().find("secret-token"), std::string::npos);
}

TEST_F(RezavovivCommandsTest, TheLegacyGateRefusesAndResetsTheRuntime) {
  EXPECT_EQ(configure(kConfig), "null");
  exec("DELETE FROM storage_migration_state");
  const std::string refusal = "legacy data migration needs attention before RezavOviv can start";
  EXPECT_EQ(start(), refusal);
  EXPECT_EQ(sync_now(), refusal);
  EXPECT_FALSE(flag(status(), "configured")) << "the gate forgot the configuration";
}

TEST_F(RezavovivCommandsTest, SignOutWipesTheAccountsKeysEvenWhenTheTeardownIsBusy) {
  EXPECT_EQ(configure(kConfig), "null");
  EXPECT_EQ(start(), "null");
  const auto& service = runtime_->e2ee_sync();
  ASSERT_TRUE(service->install_workspace_keys("ws", root_secret(), {}).has_value());
  network_->busy_teardown = true;

  EXPECT_EQ(stop(RezavovivStopKind::suspend), "rezavoviv local status is busy; try again");
  EXPECT_TRUE(service->e2ee_sync_workspace_known("ws")) << "a failed suspension leaves the service as it was";

  EXPECT_EQ(configure(kConfig), "null");
  const auto generation = current_rezavoviv_generation(*runtime_);
  EXPECT_EQ(stop(RezavovivStopKind::sign_out), "null");
  EXPECT_GT(current_rezavoviv_generation(*runtime_), generation);
  EXPECT_FALSE(service->e2ee_sync_workspace_known("ws"));
  auto keys = service->e2ee_key_map();
  EXPECT_TRUE(!keys || keys->empty());
  EXPECT_TRUE(service->witness_client_map_clone().empty());
  EXPECT_FALSE(flag(status(), "configured"));
}

TEST_F(RezavovivCommandsTest, InReplicaModeTheLoopIsReportedWokenAndResetWithoutTheRuntime) {
  EXPECT_EQ(configure(kConfig), "null");
  EXPECT_EQ(start(), "null");
  // The loop's first pass runs at once, on the database's runtime threads: let it be done.
  for (int i = 0; i < 400 && network_->cycles == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(network_->cycles, 1);
  const auto& service = runtime_->e2ee_sync();
  service->replica_set_active({});
  service->replica_status_update([](db_sync::ReplicaSyncStatus& s) {
    s.last_success_at_ms = 1234;
    s.consecutive_failures = 2;
    s.last_error = "error sending request for url (https://relay.example/w?token=sk-live-0123456789abcdef)";
  });
  auto replica = status();
  EXPECT_EQ(replica.size(), 19u) << replica.dump();
  EXPECT_TRUE(flag(replica, "running") && flag(replica, "configured"));
  EXPECT_FALSE(flag(replica, "extension_loaded"));
  EXPECT_EQ(replica["last_sync_at_ms"], 1234);
  EXPECT_EQ(replica["last_error_kind"], "transient");
  EXPECT_EQ(replica["consecutive_failures"], 2);
  EXPECT_EQ(replica["last_error"].get<std::string>().find("sk-live-0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(replica["activity_log"].empty());

  const int cycles = network_->cycles;
  EXPECT_EQ(sync_now(), "{}");
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(network_->cycles, cycles) << "the runtime ran no pass";

  EXPECT_EQ(stop(RezavovivStopKind::suspend), "null");
  EXPECT_FALSE(service->replica_is_active());
  auto after = status();
  EXPECT_TRUE(flag(after, "running")) << "the RezavOviv runtime was left as it was";
  EXPECT_EQ(after["consecutive_failures"], 0);
}

TEST_F(RezavovivCommandsTest, AStaticConfigurationIsStoredAtStartUpThenStartedAndSyncedOnce) {
  auto config = read_rezavoviv_runtime_config(kConfig);
  ASSERT_TRUE(config.has_value());
  LegacyRoots roots = [root = database_.dir.path() / "legacy"]()
      -> std::expected<std::vector<std::filesystem::path>, storage::IoError> { return std::vector{root}; };
  database_.run(run_startup_sequence(runtime_, *config, roots));
  EXPECT_EQ(runtime_->startup().startup_status().phase, StartupPhase::ready);
  // The start and the first pass run detached from the start-up's result.
  const auto manual_entries = [&] {
    auto got = status();
    return got["activity_log"].size();
  };
  for (int i = 0; i < 400 && manual_entries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto started = status();
  EXPECT_TRUE(flag(started, "running"));
  ASSERT_EQ(started["activity_log"].size(), 1u);
  EXPECT_EQ(started["activity_log"][0]["trigger"], "manual") << "the first pass after launch";
  EXPECT_EQ(started["configuration_error"], nullptr);
}

// The warnings of one target and name logged while it lives, each as "<name> error=<text>".
struct WarningsLogged {
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  ~WarningsLogged() { base::log::set_subscriber(previous); }
  std::vector<std::string> named(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> out;
    for (const auto& event : log->events()) {
      if (event.level != base::log::Level::warn || std::ranges::find(names, event.name) == names.end()) continue;
      std::string line = event.name;
      for (const auto& field : event.fields) line += " " + field.name + "=" + base::log::format_value(field.value);
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(RezavovivCommandsTest, AStartWhileAnActivityDefersSyncIsRefusedAndLeavesTheRuntimeAsItWas) {
  WarningsLogged log;
  EXPECT_EQ(configure(kConfig), "null");
  const auto& service = runtime_->e2ee_sync();
  service->register_rezavoviv_activity("capture", "session-1");
  const auto epoch = service->requested_epoch();
  EXPECT_EQ(start(), "rezavoviv_activity_deferred");
  auto refused = status();
  EXPECT_FALSE(flag(refused, "running"));
  EXPECT_TRUE(flag(refused, "configured"));
  EXPECT_EQ(refused["configuration_error"], "start: rezavoviv_activity_deferred");
  EXPECT_EQ(service->requested_epoch(), epoch) << "no reconciliation was requested";
  EXPECT_EQ(log.named({"RezavOviv configuration failed"}),
            std::vector<std::string>{"RezavOviv configuration failed step=start error=rezavoviv_activity_deferred"});

  // Once the activity ends, the same command starts it.
  (void)service->remove_rezavoviv_activity("capture", "session-1");
  EXPECT_EQ(start(), "null");
  EXPECT_TRUE(flag(status(), "running"));
  EXPECT_GT(service->requested_epoch(), epoch);
}

TEST_F(RezavovivCommandsTest, TheFirstStartAfterLaunchWarnsOnceOfAFailedStartOrFirstPass) {
  const struct {
    const char* name;
    bool refuse_connect;
    bool fail_receive;
    std::vector<std::string> warnings;
  } cases[] = {
      {"both succeed", false, false, {}},
      {"the start refused",
       true,
       false,
       {R"(failed to start rezavoviv error="failed to initialize the rezavoviv extension: token rejected by the relay")"}},
      {"the first pass failed", false, true, {R"(initial rezavoviv failed error="io error: connection reset by peer")"}},
  };
  auto config = read_rezavoviv_runtime_config(kConfig);
  ASSERT_TRUE(config.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database database;
    auto network = std::make_shared<ScriptedNetwork>();
    if (c.refuse_connect) network->refused_connect.emplace("token rejected by the relay");
    if (c.fail_receive) network->failed_receive.emplace("connection reset by peer");
    auto runtime = std::make_shared<DbRuntime>(*database.db, network);
    ASSERT_TRUE(database.run(db_runtime_ready(runtime)).has_value());
    ASSERT_TRUE(database.run(database.db->run([](db_core::Connection& conn) {
      return conn.execute("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
    })).has_value());
    WarningsLogged log;
    LegacyRoots roots = [root = database.dir.path() / "legacy"]()
        -> std::expected<std::vector<std::filesystem::path>, storage::IoError> { return std::vector{root}; };
    database.run(run_startup_sequence(runtime, *config, roots));
    ASSERT_EQ(runtime->startup().startup_status().phase, StartupPhase::ready) << "the start-up does not wait for sync";
    // The start and the first pass run detached (beside the background loop's own passes): wait until
    // the task has ended, by its warning or by the first pass's entry in the activity log.
    const auto first_pass = [&]() -> std::optional<nlohmann::json> {
      auto got = database.run(get_rezavoviv_status(runtime));
      if (got)
        for (const auto& entry : (*got)["activity_log"])
          if (entry["trigger"] == "manual") return entry;
      return std::nullopt;
    };
    const auto warnings = [&] { return log.named({"failed to start rezavoviv", "initial rezavoviv failed"}); };
    const auto settled = [&] { return c.warnings.empty() ? first_pass().has_value() : warnings().size() == c.warnings.size(); };
    for (int i = 0; i < 400 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(warnings(), c.warnings);
    auto after = database.run(get_rezavoviv_status(runtime));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(flag(*after, "running"), !c.refuse_connect);
    if (c.refuse_connect) {
      EXPECT_EQ(network->cycles, 0) << "no pass without a start";
      EXPECT_FALSE(first_pass());
    } else {
      auto pass = first_pass();
      ASSERT_TRUE(pass) << after->dump();
      EXPECT_EQ((*pass)["status"], c.fail_receive ? "failed" : "completed") << pass->dump();
    }
    if (c.fail_receive) {
      EXPECT_GE((*after)["consecutive_failures"].get<int>(), 1);
      EXPECT_EQ((*after)["last_error"], "io error: connection reset by peer") << after->dump();
    }
    (void)database.run(run_rezavoviv_stop_sequence(runtime, RezavovivStopKind::stop));
  }
}

TEST(RezavovivCommandsLocalOnly, SyncNowStopAndSuspendWorkWithoutTheExtension) {
  Database database;
  auto runtime = std::make_shared<DbRuntime>(*database.db);
  ASSERT_TRUE(database.run(db_runtime_ready(runtime)).has_value());
  ASSERT_TRUE(database.run(database.db->run([](db_core::Connection& conn) {
    return conn.execute("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
  })));
  auto now = database.run(sync_rezavoviv_now(runtime));
  ASSERT_TRUE(now.has_value()) << now.error().to_string();
  EXPECT_EQ(now->dump(), "{}");
  auto status = database.run(get_rezavoviv_status(runtime));
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(flag(*status, "rezavoviv_enabled"));
  EXPECT_TRUE((*status)["has_unsent_changes"].is_null());
  EXPECT_TRUE(database.run(run_rezavoviv_stop_sequence(runtime, RezavovivStopKind::stop)).has_value());
  EXPECT_TRUE(database.run(run_rezavoviv_stop_sequence(runtime, RezavovivStopKind::sign_out)).has_value());
}

}  // namespace
}  // namespace db_plugin
