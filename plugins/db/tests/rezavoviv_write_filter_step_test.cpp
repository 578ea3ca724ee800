// The recovery's write-filter step on a temp app.db opened with the sync extension and migrated by the
// real migrations, the runtime started against the relay in process: the filter installed and its
// version recorded over an older one, a populated replica refused before anything is installed, a
// further tracked table reported after the filter went in, and cancellation between stages.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-core/connect.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "db-core/rezavoviv/ops/session.hpp"
#include "db-plugin/rezavoviv_write_filter_step.hpp"
#include "test-support/temp_home.hpp"

namespace db_plugin {
namespace {

class WriteFilterStep : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = runtime_.block_on(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
    auto opened = runtime_.block_on(db_core::db_core_connect({.max_connections = 4,
                                                              .path = home_.dir.path() / "app.db",
                                                              .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()}));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    db_.emplace(std::move(*opened));
    plugin_ = std::make_shared<DbRuntime>(*db_);
    auto ready = runtime_.block_on(db_runtime_ready(plugin_));
    ASSERT_TRUE(ready.has_value()) << ready.error().to_string();
  }
  void TearDown() override {
    if (plugin_) (void)runtime_.block_on(plugin_->rezavoviv()->stop());
    plugin_.reset();
    if (db_) runtime_.block_on(db_->close());
    runtime_.block_on(server_.stop());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  RezavovivRuntimeConfig config(std::vector<rezavoviv::RezavovivTableSpec> extra = {}) const {
    std::vector<rezavoviv::RezavovivTableSpec> tables{{.table_name = "e2ee_records", .enabled = true}};
    tables.insert(tables.end(), extra.begin(), extra.end());
    return {.connection_string = "  " + base() + "/db/" + account_.id + "  ",
            .auth = rezavoviv::RezavovivToken{account_.token},
            .tables = std::move(tables),
            .sync_interval_ms = 3'600'000};
  }
  static RecoveryCancellation flag(bool set) {
    return RecoveryCancellation(std::make_shared<const std::atomic<bool>>(set));
  }
  std::string step(RecoveryCancellation cancel, RezavovivRuntimeConfig settings) {
    auto done = runtime_.block_on(rezavoviv_configure_write_filter(std::move(cancel), plugin_, std::move(settings)));
    return done ? "ok" : done.error().to_string();
  }
  void exec(const std::string& sql) {
    auto done = runtime_.block_on(db_->run([&](db_core::Connection& c) { return c.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  std::string value(const std::string& sql) {
    auto read = runtime_.block_on(db_->run([&](db_core::Connection& c) -> std::expected<std::string, db_core::Error> {
      auto statement = c.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      return *row ? statement->column_text(0) : std::string("(none)");
    }));
    return read.value_or("(error: " + (read ? std::string() : read.error().to_string()) + ")");
  }
  std::string filter() {
    return value("SELECT value FROM rezavoviv_table_settings WHERE tbl_name = 'e2ee_records' AND col_name = '*' AND "
                 "key = 'filter'");
  }
  std::string version_row() {
    return value("SELECT COUNT(*) || ' ' || COALESCE(MAX(value_json), '-') || ' ' || COALESCE(MAX(updated_at <> "
                 "'then'), '-') FROM sync_state WHERE id = 'rezavoviv_write_filter_version'");
  }
  bool network_initialized() {
    auto& cell = plugin_->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    return cell.state.network_initialized;
  }
  bool loop_running() {
    auto& cell = plugin_->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    return cell.state.running;
  }

  test_support::TempHome home_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(home_.dir.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  async::Runtime runtime_{async::Runtime::Options{.threads = 4, .blocking_threads = 2}};
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
  std::optional<db_core::Db> db_;
  std::shared_ptr<DbRuntime> plugin_;
};

TEST_F(WriteFilterStep, InstallsTheFilterAndRecordsItsVersionOverAnOlderOne) {
  exec("INSERT INTO sync_state (id, value_json, updated_at) VALUES ('rezavoviv_write_filter_version', '\"v0\"', "
       "'then')");
  EXPECT_EQ(step(flag(false), config()), "ok");
  EXPECT_TRUE(network_initialized());  // left connected
  EXPECT_FALSE(loop_running());         // without the background loop
  EXPECT_EQ(filter(), "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)");
  EXPECT_EQ(version_row(), "1 \"writable-workspaces-v1\" 1");
}

TEST_F(WriteFilterStep, APopulatedReplicaIsRefusedBeforeAnythingIsInstalled) {
  exec("INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('r1', 'w1', 'sealed')");
  EXPECT_EQ(step(RecoveryCancellation(async::CancelToken()), config()), "RezavOviv recovery refused to reinstall a filter on a populated replica");
  EXPECT_TRUE(network_initialized());  // the start stays done
  EXPECT_EQ(filter(), "(none)");
  EXPECT_EQ(version_row(), "0 - -");
}

TEST_F(WriteFilterStep, AFurtherTrackedTableIsReportedAfterTheFilterWentIn) {
  // Tracked before (an earlier version's configuration): no configuration may enable it any more.
  exec("CREATE TABLE notes_extra (id TEXT PRIMARY KEY NOT NULL, body TEXT)");
  exec("SELECT rezavoviv_init('notes_extra')");
  EXPECT_EQ(step(flag(false), config({{.table_name = "notes_extra", .enabled = true}})),
            "rezavoviv syncs only the encrypted replica's records; the configuration names another table");
  EXPECT_EQ(step(flag(false), config()),
            "RezavOviv recovery can only discard e2ee_records; tracked tables: e2ee_records, notes_extra");
  EXPECT_EQ(filter(), "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)");
  EXPECT_EQ(version_row(), "1 \"writable-workspaces-v1\" 1");
}

TEST_F(WriteFilterStep, CancellationEndsTheStepBeforeItsNextStage) {
  EXPECT_EQ(step(flag(true), config()), "RezavOviv recovery cancelled");
  async::CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(step(RecoveryCancellation(cancelled), config()), "E2EE witness request cancelled");
  EXPECT_FALSE(network_initialized());  // nothing ran
  // Without the extension's table settings the tracked-table check has nothing to go on.
  EXPECT_EQ(runtime_.block_on(rezavoviv_recovery_tables(flag(true), *db_)).error().to_string(),
            "RezavOviv recovery cancelled");
  EXPECT_EQ(runtime_.block_on(rezavoviv_recovery_tables(flag(false), *db_)).error().to_string(),
            "RezavOviv recovery requires an initialized encrypted replica");
}

}  // namespace
}  // namespace db_plugin
