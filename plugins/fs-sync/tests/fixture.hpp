#pragma once
// The fs-sync plugin's tests: an application with the plugin behind the headless bridge, its vault
// base fixed as the settings plugin fixes it (the managed StartupSnapshot), a "main" window and a
// bridge client on it, driven over a real WebSocket.
#include <async/runtime.hpp>
#include <db-core/connect.hpp>
#include <host/picked_files.hpp>
#include <db-plugin/plugin.hpp>
#include <fs-sync-plugin/own_writes.hpp>
#include <fs-sync-plugin/plugin.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/testing/bridge_answers.hpp>
#include <host/testing/bridge_client.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/temp_dir.hpp>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs_sync_plugin::testing {

using host::testing::BridgeClient;

// The own-write tracker of the tests: keeps every path it is given, in order, and from the call
// numbered `refuse_from` (counting from 0) on refuses.
struct FakeOwnWrites final : OwnWrites {
  std::mutex mutex;
  std::vector<std::string> recorded;
  std::size_t calls = 0;
  std::optional<std::size_t> refuse_from;

  bool record(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    if (refuse_from && calls >= *refuse_from) return false;
    ++calls;
    recorded.insert(recorded.end(), paths.begin(), paths.end());
    return true;
  }
};

// Whether the application has the db plugin on dir/app.db, and whether that file is one this build
// refuses to migrate.
enum class AppDatabase { none, app_db, newer_build };

struct VaultApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  test_support::TempDir dir;
  std::filesystem::path vault;
  std::shared_ptr<host::AssetScope> scope = std::make_shared<host::AssetScope>();
  std::shared_ptr<FakeOwnWrites> own_writes = std::make_shared<FakeOwnWrites>();
  // What the user chose in the file dialogs, as the dialog plugin records it.
  std::shared_ptr<host::PickedFiles> picked = std::make_shared<host::PickedFiles>();
  std::optional<db_core::Db> db;
  std::optional<host::App> app;

  // A vault at dir/vault unless `base` names another (it need not exist).
  explicit VaultApp(std::optional<std::filesystem::path> base = std::nullopt, AppDatabase database = AppDatabase::none)
      : vault(base.value_or(dir.path() / "vault")) {
    std::filesystem::create_directories(dir.path() / "vault");
    if (database != AppDatabase::none) open_database(database);
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    options.asset_scope = scope;
    host::Builder builder;
    builder.executor(runtime.executor())
        .backend(host::make_headless_backend(nullptr, options))
        .asset_scope(scope)
        .manage(settings_plugin::StartupSnapshot{vault})
        .manage(std::shared_ptr<OwnWrites>(own_writes))
        .plugin(init_fs_sync_plugin());
    if (db) builder.plugin(db_plugin::init_db_plugin(*db));
    auto built = builder.build({});
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    app->handle().manage_shared(picked);
    (void)app->handle().create_window({.label = "main"});
  }
  ~VaultApp() {
    app.reset();
    if (db) runtime.block_on(db->close());
    runtime.shutdown();
  }

  void open_database(AppDatabase database) {
    const auto path = dir.path() / "app.db";
    if (database == AppDatabase::newer_build) {  // a schema floor above every migration of this build
      auto conn = db_core::Connection::open({.path = path});
      if (!conn->execute("CREATE TABLE _crvn_schema_compat (id INTEGER PRIMARY KEY CHECK (id = 0), "
                         "min_supported_version INTEGER NOT NULL);"
                         "INSERT INTO _crvn_schema_compat VALUES (0, 99990101000000)"))
        throw std::runtime_error("cannot prepare the database");
    }
    auto opened = runtime.block_on(db_core::db_core_connect({.max_connections = 2, .path = path}));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(*opened));
  }

  // Runs SQL on the migrated application database.
  void execute_sql(const std::string& sql) {
    auto state = app->handle().try_state<db_plugin::DbPluginState>();
    auto ready = runtime.block_on(db_plugin::db_runtime_ready(state->runtime));
    if (!ready) throw std::runtime_error(ready.error().to_string());
    auto work = [&](db_core::Connection& conn) { return conn.execute(sql); };
    auto done = runtime.block_on(db->run(work));
    if (!done) throw std::runtime_error(done.error().to_string());
  }

  std::filesystem::path sessions() const { return vault / "sessions"; }

  std::uint16_t port() const { return host::headless_endpoint(app->handle().backend())->port; }

  // The HTTP status of GET /asset/<path> with the main window's token.
  unsigned asset_status(const std::filesystem::path& file) const {
    namespace http = boost::beast::http;
    std::string encoded;
    for (unsigned char c : file.string()) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::asio::ip::tcp::resolver resolver(io);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(port())));
    http::request<http::empty_body> request{http::verb::get, "/asset/" + encoded + "?token=test-token", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result_int();
  }

  BridgeClient connect(const std::string& label = "main") {
    auto endpoint = host::headless_endpoint(app->handle().backend());
    auto token = host::headless_window_token(app->handle().backend(), label);
    return BridgeClient(endpoint->port, token.value_or(endpoint->token), label);
  }
};

using host::testing::rejected;
using host::testing::resolved;

inline std::string cmd(const std::string& command) { return "plugin:fs-sync|" + command; }

}  // namespace fs_sync_plugin::testing
