#pragma once
// One device of the token mode in process: a migrated app.db opened with the sync extension, the db
// plugin's runtime over it with its encrypted-sync tasks (replica loop and witness watcher) started, the
// account's recovery key in an in-memory secret scope, and `configure_rezavoviv_token` with the runtime's
// own recovery task as its runner, against the relay on loopback serving its change routes.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <db-app/rezavoviv/recovery.hpp>
#include <db-core/connect.hpp>
#include <db-core/rezavoviv/open.hpp>
#include <db-plugin/configure_token_command.hpp>
#include <db-plugin/runtime.hpp>
#include <db-plugin/runtime/recovery_control.hpp>

#include "loopback_relay.hpp"
#include "memory_secrets.hpp"

// The relay's change routes on, and the base its set-up record names.
inline void serve_changes(LoopbackRelay& relay) {
  relay.relay.set_changes(true);
  relay.relay.set_base_url("http://127.0.0.1:" + std::to_string(relay.port));
}

inline std::string relay_base(const LoopbackRelay& relay) { return "http://127.0.0.1:" + std::to_string(relay.port); }

struct TokenDevice {
  std::optional<db_core::Db> db;
  std::shared_ptr<db_plugin::DbRuntime> runtime;
  std::shared_ptr<db_plugin::testing::MemorySecrets> secrets = std::make_shared<db_plugin::testing::MemorySecrets>();

  async::Task<void> close() {
    (void)co_await runtime->rezavoviv()->stop();
    co_await db_plugin::stop_rezavoviv_recovery_task(runtime);
    runtime.reset();
    co_await db->close();
  }
};

// Opened as the application opens it, migrated, the legacy gate passed (nothing to import), the
// recovery key stored and the encrypted-sync tasks started on `runtime`'s executor.
inline async::Task<TokenDevice> open_token_device(async::Runtime& runtime, std::filesystem::path path,
                                                  std::string account_id, std::string key_text) {
  db_core::DbCoreConfig config{.max_connections = 4, .path = std::move(path)};
  config.rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension();
  auto opened = co_await db_core::db_core_connect(config);
  if (!opened) throw std::runtime_error(opened.error().to_string());
  TokenDevice device{.db = std::move(*opened)};
  device.runtime = std::make_shared<db_plugin::DbRuntime>(*device.db);
  if (auto ready = co_await db_plugin::db_runtime_ready(device.runtime); !ready)
    throw std::runtime_error(ready.error().to_string());
  (void)co_await device.db->run([](db_core::Connection& conn) {
    return conn.execute("INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) "
                        "VALUES ('legacy_v1', 1, 1)");
  });
  if (auto imported = co_await db_plugin::import_e2ee_identity(device.secrets, account_id, key_text); !imported)
    throw std::runtime_error(imported.error());
  device.runtime->start_e2ee_sync_tasks(runtime.executor());
  co_return device;
}

// The arguments the front end passes from the relay's token set-up record; with `projection`, the
// account's personal workspace as its only one (the form the account server's projection takes).
inline db_plugin::RezavovivTokenInputs token_inputs(const LoopbackRelay& relay, bool projection) {
  const auto base = relay_base(relay);
  const auto& id = relay.account.id;
  db_plugin::RezavovivTokenInputs inputs{
      .database_id = base + "/db/" + id,
      .token = relay.account.token,
      .shared = {.workspace_id = id, .e2ee_witness = {base + "/witness/" + id, relay.account.token}}};
  if (projection)
    inputs.shared.workspace_projection =
        db_app::RezavovivWorkspaceProjection{id, id, {{id, id, "personal", "", "m-1", "owner", "t", "t", "t", "t"}}};
  return inputs;
}

// "configured", or the answer's or the failure's text.
inline async::Task<std::string> configure_token(TokenDevice& device, db_plugin::RezavovivTokenInputs inputs) {
  auto outcome = co_await db_plugin::configure_rezavoviv_token(device.runtime, device.secrets, std::move(inputs),
                                                               db_plugin::recovery_runner_of(device.runtime));
  if (!outcome) co_return outcome.error().to_string();
  co_return *outcome == db_plugin::RezavovivTokenConfigurationResult::configured ? "configured" : "account_mismatch";
}

// The first column of the first row as text; "" without a row or on failure.
inline async::Task<std::string> read_text(const db_core::Db& db, std::string sql) {
  auto read = co_await db.run([&](db_core::Connection& conn) -> std::expected<std::string, db_core::Error> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->column_text(0) : std::string();
  });
  co_return read.value_or("");
}

inline async::Task<void> execute(const db_core::Db& db, std::string sql) {
  auto done = co_await db.run([&](db_core::Connection& conn) { return conn.execute(sql); });
  if (!done) throw std::runtime_error(sql + ": " + done.error().to_string());
}
