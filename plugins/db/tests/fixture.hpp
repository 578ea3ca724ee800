#pragma once
// Test fixtures: a database file in a temp dir opened as the application opens it, a DbRuntime over it,
// and an application with the db plugin behind the headless bridge, driven over a real WebSocket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db-core/connect.hpp"
#include "db-core/rezavoviv/open.hpp"
#include "db-plugin/plugin.hpp"
#include "db-plugin/runtime.hpp"
#include "host/app.hpp"
#include "host/headless.hpp"
#include "host/testing/bridge_answers.hpp"
#include "host/testing/bridge_client.hpp"
#include "test-support/temp_dir.hpp"

namespace db_plugin::testing {

struct Database {
  async::Runtime runtime{async::Runtime::Options{.threads = 4}};
  test_support::TempDir dir;
  std::filesystem::path path = dir.path() / "app.db";
  std::optional<db_core::Db> db;

  // `prepare` runs on a plain connection to the file before the pool opens it; `sync_extension` opens
  // the pool with the sync extension, as a sync-capable application does.
  explicit Database(const std::function<void(db_core::Connection&)>& prepare = {}, bool sync_extension = false) {
    if (prepare) {
      auto conn = db_core::Connection::open({.path = path});
      prepare(*conn);
    }
    db_core::DbCoreConfig config{.max_connections = 4, .path = path};
    if (sync_extension) config.rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension();
    auto opened = runtime.block_on(db_core::db_core_connect(config));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(*opened));
  }
  ~Database() {
    if (db) runtime.block_on(db->close());
    runtime.shutdown();
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }

  // A statement run on a pooled connection; a failure fails the test, naming the statement.
  void exec(const std::string& sql) {
    auto done = run(db->run([&](db_core::Connection& conn) { return conn.execute(sql); }));
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  // The first column of the first row as text: "(none)" without a row, "(error)" when it fails.
  std::string text(const std::string& sql) {
    auto read = run(db->run([&](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return *row ? stmt->column_text(0) : std::string("(none)");
    }));
    return read.value_or("(error)");
  }
};

// A schema floor above every migration of this build: migrating refuses the file.
inline void require_newer_build(db_core::Connection& conn) {
  ASSERT_TRUE(conn.execute("CREATE TABLE _crvn_schema_compat (id INTEGER PRIMARY KEY CHECK (id = 0), "
                           "min_supported_version INTEGER NOT NULL);"
                           "INSERT INTO _crvn_schema_compat VALUES (0, 99990101000000)"));
}

using host::testing::BridgeClient;

// The application with the db plugin registered, its "main" window and a bridge client on it.
struct PluginApp {
  Database& database;
  std::optional<host::App> app;

  // The start-up's legacy import reads what `legacy_roots` gives (by default the folder "legacy" of the
  // database's temp dir, where nothing is unless a test puts it there).
  explicit PluginApp(Database& d, std::optional<RezavovivRuntimeConfig> config = std::nullopt,
                     WindowSessionOf window_sessions = {}, LegacyRoots legacy_roots = {})
      : database(d) {
    if (!legacy_roots) {
      legacy_roots = [root = d.dir.path() / "legacy"]() -> std::expected<std::vector<std::filesystem::path>, storage::IoError> {
        return std::vector<std::filesystem::path>{root};
      };
    }
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    host::Builder builder;
    builder.executor(database.runtime.executor())
        .backend(host::make_headless_backend(nullptr, options))
        .plugin(init_db_plugin(*database.db, std::move(config), std::move(window_sessions), std::move(legacy_roots)));
    auto built = builder.build({});
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    (void)app->handle().create_window({.label = "main"});
  }

  std::shared_ptr<DbRuntime> runtime() const { return app->handle().state<DbPluginState>().runtime; }

  BridgeClient connect() {
    auto endpoint = host::headless_endpoint(app->handle().backend());
    return BridgeClient(endpoint->port, endpoint->token, "main");
  }

  // A client on another window, made for it.
  BridgeClient connect_window(const std::string& label) {
    (void)app->handle().create_window({.label = label});
    const auto& backend = app->handle().backend();
    return BridgeClient(host::headless_endpoint(backend)->port, *host::headless_window_token(backend, label), label);
  }
};

using host::testing::rejected;
using host::testing::resolved;

// The arguments of `plugin:db|execute`.
inline nlohmann::json execute_args(std::string sql, nlohmann::json params = nlohmann::json::array()) {
  return {{"sql", std::move(sql)}, {"params", std::move(params)}};
}

}  // namespace db_plugin::testing
