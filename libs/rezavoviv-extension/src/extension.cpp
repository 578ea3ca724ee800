// The extension's entry point and its SQL functions. Each connection that loads it gets its own state
// (the network session), released with the connection or by rezavoviv_terminate().
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "changes.hpp"
#include "network.hpp"
#include "payload_chunks.hpp"
#include "replies.hpp"
#include "tables.hpp"

namespace rezavoviv_ext {
namespace {

using nlohmann::json;

constexpr int kMaxPagesPerReceive = 64;
constexpr std::int64_t kPageLimit = 1024;

struct ConnectionState {
  std::optional<Session> session;
};

ConnectionState& state_of(sqlite3_context* ctx) { return *static_cast<ConnectionState*>(sqlite3_user_data(ctx)); }
sqlite3* db_of(sqlite3_context* ctx) { return sqlite3_context_db_handle(ctx); }

std::string text_arg(sqlite3_value* value, const char* what) {
  const auto* text = sqlite3_value_text(value);
  if (sqlite3_value_type(value) == SQLITE_NULL || text == nullptr) fail(std::string("rezavoviv: ") + what + " is required");
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

std::string table_arg(sqlite3_value* value) {
  auto table = text_arg(value, "a table name");
  if (table.starts_with("rezavoviv_")) fail("rezavoviv: the extension's own tables cannot be synchronised");
  return table;
}

void require_enabled(sqlite3* db, const std::string& table) {
  if (!is_enabled(db, table)) fail("rezavoviv: table " + table + " is not synchronised");
}

Session& session_of(sqlite3_context* ctx) {
  auto& state = state_of(ctx);
  if (!state.session) fail("rezavoviv network is not initialized; call rezavoviv_network_init first");
  return *state.session;
}

std::string site_hex(sqlite3* db) {
  auto site = local_site_id(db);
  if (!site) fail("rezavoviv: no table of this database is synchronised");
  return to_hex(*site);
}

// Runs `body`, turning its failure into the function's SQLite error.
template <class Body>
void guarded(sqlite3_context* ctx, Body body) {
  try {
    body();
  } catch (const Fail& f) {
    sqlite3_result_error(ctx, f.failure.message.c_str(), -1);
    sqlite3_result_error_code(ctx, f.failure.code);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, (std::string("rezavoviv: ") + e.what()).c_str(), -1);
  }
}

void result_text(sqlite3_context* ctx, const std::string& text) {
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ---- local functions

void fn_version(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, kVersion, -1, SQLITE_STATIC); }

void fn_siteid(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] {
    auto site = local_site_id(db_of(ctx));
    if (!site) return sqlite3_result_null(ctx);
    sqlite3_result_blob64(ctx, site->data(), site->size(), SQLITE_TRANSIENT);
  });
}

void fn_is_enabled(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] { sqlite3_result_int(ctx, is_enabled(db_of(ctx), text_arg(argv[0], "a table name")) ? 1 : 0); });
}

void fn_init(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto table = table_arg(argv[0]);
    std::string algorithm = "lww";
    if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL) algorithm = text_arg(argv[1], "the algorithm");
    Transaction tx(db);
    ensure_internal_tables(db);
    const bool first = !is_enabled(db, table);
    const auto info = describe(db, table);
    Stmt setting(db, "INSERT OR REPLACE INTO rezavoviv_table_settings (tbl_name, col_name, key, value) VALUES (?1, '*', ?2, ?3)");
    setting.bind(1, table).bind(2, "algo").bind(3, algorithm).run();
    if (argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
      setting.reset();
      setting.bind(1, table).bind(2, "flags").bind(3, std::to_string(sqlite3_value_int64(argv[2]))).run();
    }
    Stmt(db, "INSERT OR IGNORE INTO rezavoviv_schema_versions (tbl_name, version) VALUES (?1, 1)").bind(1, table).run();
    create_triggers(db, info);
    // The rows already there when the table is first synchronised are changes like any other: each is
    // captured by its update trigger (the key set to itself touches no other column).
    if (first) exec(db, "UPDATE " + ident(table) + " SET " + ident(info.pk.front()) + " = " + ident(info.pk.front()));
    tx.commit();
    sqlite3_result_int(ctx, 1);
  });
}

void fn_begin_alter(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto table = table_arg(argv[0]);
    require_enabled(db, table);
    Transaction tx(db);
    drop_triggers(db, table);
    Stmt(db, "INSERT OR REPLACE INTO rezavoviv_table_settings (tbl_name, col_name, key, value) VALUES (?1, '*', 'altering', '1')")
        .bind(1, table)
        .run();
    tx.commit();
    sqlite3_result_int(ctx, 1);
  });
}

void fn_commit_alter(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto table = table_arg(argv[0]);
    require_enabled(db, table);
    Transaction tx(db);
    create_triggers(db, describe(db, table));
    Stmt(db, "DELETE FROM rezavoviv_table_settings WHERE tbl_name = ?1 AND col_name = '*' AND key = 'altering'").bind(1, table).run();
    Stmt(db, "UPDATE rezavoviv_schema_versions SET version = version + 1 WHERE tbl_name = ?1").bind(1, table).run();
    tx.commit();
    sqlite3_result_int(ctx, 1);
  });
}

void fn_cleanup(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto table = table_arg(argv[0]);
    if (internal_tables_exist(db)) {
      Transaction tx(db);
      drop_triggers(db, table);
      raise_version_floor(db);
      for (const char* sql : {"DELETE FROM rezavoviv_table_settings WHERE tbl_name = ?1",
                              "DELETE FROM rezavoviv_schema_versions WHERE tbl_name = ?1",
                              "DELETE FROM rezavoviv_changes WHERE tbl = ?1"})
        Stmt(db, sql).bind(1, table).run();
      tx.commit();
    }
    sqlite3_result_int(ctx, 1);
  });
}

void fn_set_filter(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto table = table_arg(argv[0]);
    const auto expression = text_arg(argv[1], "the filter");
    require_enabled(db, table);
    Transaction tx(db);
    auto info = describe(db, table);
    if (!expression.empty()) check_filter(db, info, expression);
    Stmt(db, "INSERT OR REPLACE INTO rezavoviv_table_settings (tbl_name, col_name, key, value) VALUES (?1, '*', 'filter', ?2)")
        .bind(1, table)
        .bind(2, expression)
        .run();
    info.filter = expression.empty() ? std::nullopt : std::optional(expression);
    create_triggers(db, info);
    tx.commit();
    sqlite3_result_int(ctx, 1);
  });
}

void fn_set(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    set_setting(db_of(ctx), text_arg(argv[0], "the key"), text_arg(argv[1], "the value"));
    sqlite3_result_int(ctx, 1);
  });
}

// ---- network functions

void fn_network_init(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto url = check_connection_string(text_arg(argv[0], "the connection string"));
    if (!url) fail("rezavoviv network: " + url.error());
    state_of(ctx).session = Session{std::move(*url), {}, {}};
    sqlite3_result_int(ctx, 1);
  });
}

void fn_network_set_token(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto& session = session_of(ctx);
    session.token = text_arg(argv[0], "the token");
    session.api_key.clear();
    sqlite3_result_int(ctx, 1);
  });
}

void fn_network_set_apikey(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto& session = session_of(ctx);
    session.api_key = text_arg(argv[0], "the API key");
    session.token.clear();
    sqlite3_result_int(ctx, 1);
  });
}

[[noreturn]] void unreadable(const Session& session, std::string_view what, const std::string& why) {
  fail("rezavoviv network: " + session.url + std::string(what) + " answered an unreadable reply: " + why, kUnreadable);
}

void fn_network_status(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto& session = session_of(ctx);
    const auto reply = exchange(db, session, HttpMethod::get, "/status", "siteId=" + site_hex(db));
    auto status = read_status_reply(reply.body);
    if (!status) unreadable(session, "/status", status.error());
    const json document = {{"lastOptimisticVersion", status->last_confirmed_version},
                           {"lastConfirmedVersion", status->last_confirmed_version},
                           {"gaps", status->gaps},
                           {"failures", status->failures}};
    result_text(ctx, document.dump());
  });
}

void fn_network_send_changes(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto& session = session_of(ctx);
    const auto until = sqlite3_value_int64(argv[0]);
    const auto site = site_hex(db);
    PendingChunks pending(db, until);
    std::int64_t cursor = setting_integer(db, "send_dbversion");
    std::int64_t server_version = setting_integer(db, "check_dbversion");
    std::int64_t chunks = 0;
    std::int64_t bytes = 0;
    while (auto chunk = pending.next(cursor)) {
      json changes = json::array();
      for (const auto& change : chunk->changes) changes.push_back(change_to_json(change));
      const auto body = json{{"siteId", site},
                             {"baseVersion", cursor},
                             {"untilVersion", chunk->db_version_max},
                             {"changes", std::move(changes)}}
                            .dump();
      const auto reply = exchange(db, session, HttpMethod::post, "/changes", {}, body);
      auto confirmed = read_send_reply(reply.body);
      if (!confirmed) unreadable(session, "/changes", confirmed.error());
      if (confirmed->confirmed_version < chunk->db_version_max)
        unreadable(session, "/changes", "it confirms less than was sent");
      // The cursor moves only once the relay holds the chunk; a resend after a kill is recognised there.
      Transaction tx(db);
      set_setting(db, "send_dbversion", std::to_string(chunk->db_version_max));
      set_setting(db, "send_seq", std::to_string(chunk->changes.back().seq));
      forget_confirmed(db, chunk->db_version_max);
      tx.commit();
      cursor = chunk->db_version_max;
      server_version = confirmed->server_version;
      ++chunks;
      bytes += static_cast<std::int64_t>(body.size());
    }
    const bool remaining =
        scalar_integer(db, ("SELECT EXISTS (SELECT 1 FROM rezavoviv_changes WHERE site_id = X'" + site +
                            "' AND db_version > " + std::to_string(cursor) + ")")) != 0;
    const json result = {{"send",
                          {{"status", remaining ? "syncing" : "synced"},
                           {"localVersion", cursor},
                           {"serverVersion", server_version},
                           {"chunks", chunks},
                           {"bytes", bytes}}}};
    result_text(ctx, result.dump());
  });
}

void fn_network_receive_changes(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] {
    auto* db = db_of(ctx);
    const auto& session = session_of(ctx);
    const auto site = site_hex(db);
    std::int64_t rows = 0;
    std::int64_t pages = 0;
    std::int64_t chunks = 0;
    std::int64_t bytes = 0;
    std::set<std::string> tables;
    bool complete = false;
    while (!complete && pages < kMaxPagesPerReceive) {
      const auto after = setting_integer(db, "check_dbversion");
      const auto reply = exchange(db, session, HttpMethod::get, "/changes",
                                  "siteId=" + site + "&after=" + std::to_string(after) + "&limit=" + std::to_string(kPageLimit));
      auto page = read_changes_page(reply.body);
      if (!page) unreadable(session, "/changes", page.error());
      if (page->server_version < after) unreadable(session, "/changes", "its server version went back");
      for (const auto& change : page->changes)
        if (change.server_version <= after || change.server_version > page->server_version)
          unreadable(session, "/changes", "a change lies outside the page");
      // The rows and the cursor move in one transaction: a kill loses nothing and applies nothing twice.
      Transaction tx(db);
      set_setting(db, "applying", "1");
      const auto applied = apply_page(db, *page);
      exec(db, "DELETE FROM rezavoviv_settings WHERE key = 'applying'");
      set_setting(db, "check_dbversion", std::to_string(page->server_version));
      set_setting(db, "check_seq", "0");
      tx.commit();
      rows += applied.rows;
      tables.insert(applied.tables.begin(), applied.tables.end());
      bytes += static_cast<std::int64_t>(reply.body.size());
      ++pages;
      if (!page->changes.empty()) ++chunks;  // a page that brought nothing is no chunk received
      complete = page->complete;
    }
    const json result = {{"receive",
                          {{"rows", rows},
                           {"tables", std::vector<std::string>(tables.begin(), tables.end())},
                           {"chunks", chunks},
                           {"bytes", bytes},
                           {"complete", complete}}}};
    result_text(ctx, result.dump());
  });
}

void fn_network_cleanup(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] {
    state_of(ctx).session.reset();
    sqlite3_result_int(ctx, 1);
  });
}

// What a logout leaves of this device's synchronised data: nothing, as on a device that never synced.
// The rows of every synchronised table go with capture off (no tombstone is sent for them) and so does
// the log of unsent changes, the version floor raised past it so that no version is handed out twice;
// the send and receive cursors go, and the database becomes a new site, so that a later receive brings
// back what this one sent before (the server hands a site none of its own changes). Plain tables are never synchronised here, only
// the encrypted copy, which the server holds.
void discard_synchronised_data(sqlite3* db) {
  if (!internal_tables_exist(db)) return;
  std::vector<std::string> tables;
  Stmt list(db, "SELECT tbl_name FROM rezavoviv_table_settings WHERE col_name = '*' AND key = 'algo' ORDER BY tbl_name");
  while (list.step()) tables.push_back(list.text(0));
  Transaction tx(db);
  set_setting(db, "applying", "1");
  for (const auto& table : tables) exec(db, "DELETE FROM " + ident(table));
  exec(db, "DELETE FROM rezavoviv_settings WHERE key = 'applying'");
  raise_version_floor(db);
  exec(db, "DELETE FROM rezavoviv_changes");
  exec(db, "DELETE FROM rezavoviv_settings WHERE key IN ('send_dbversion', 'send_seq', 'check_dbversion', 'check_seq')");
  renew_site_id(db);
  tx.commit();
}

void fn_network_logout(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] {
    const auto& session = session_of(ctx);
    (void)exchange(db_of(ctx), session, HttpMethod::post, "/logout");
    state_of(ctx).session.reset();
    discard_synchronised_data(db_of(ctx));
    sqlite3_result_int(ctx, 1);
  });
}

void fn_terminate(sqlite3_context* ctx, int, sqlite3_value**) {
  state_of(ctx).session.reset();
  sqlite3_result_int(ctx, 1);
}

struct Function {
  const char* name;
  int arguments;
  void (*call)(sqlite3_context*, int, sqlite3_value**);
  bool deterministic;
};

constexpr Function kFunctions[] = {
    {"rezavoviv_version", 0, fn_version, true},
    {"rezavoviv_siteid", 0, fn_siteid, false},
    {"rezavoviv_is_enabled", 1, fn_is_enabled, false},
    {"rezavoviv_init", 1, fn_init, false},
    {"rezavoviv_init", 2, fn_init, false},
    {"rezavoviv_init", 3, fn_init, false},
    {"rezavoviv_begin_alter", 1, fn_begin_alter, false},
    {"rezavoviv_commit_alter", 1, fn_commit_alter, false},
    {"rezavoviv_cleanup", 1, fn_cleanup, false},
    {"rezavoviv_set_filter", 2, fn_set_filter, false},
    {"rezavoviv_set", 2, fn_set, false},
    {"rezavoviv_network_init", 1, fn_network_init, false},
    {"rezavoviv_network_set_apikey", 1, fn_network_set_apikey, false},
    {"rezavoviv_network_set_token", 1, fn_network_set_token, false},
    {"rezavoviv_network_status", 0, fn_network_status, false},
    {"rezavoviv_network_send_changes", 1, fn_network_send_changes, false},
    {"rezavoviv_network_receive_changes", 0, fn_network_receive_changes, false},
    {"rezavoviv_network_receive_changes", 1, fn_network_receive_changes, false},
    {"rezavoviv_network_cleanup", 0, fn_network_cleanup, false},
    {"rezavoviv_network_logout", 0, fn_network_logout, false},
    {"rezavoviv_terminate", 0, fn_terminate, false},
};

void destroy_state(void* state) { delete static_cast<ConnectionState*>(state); }

}  // namespace
}  // namespace rezavoviv_ext

extern "C" __attribute__((visibility("default"))) int sqlite3_rezavoviv_init(sqlite3* db, char** error,
                                                                            const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  using namespace rezavoviv_ext;
  auto* state = new (std::nothrow) ConnectionState();
  if (state == nullptr) return SQLITE_NOMEM;
  bool first = true;
  for (const auto& f : kFunctions) {
    const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    // The last registration to go (when the connection closes) frees the state.
    const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, flags, state, f.call, nullptr, nullptr,
                                              first ? destroy_state : nullptr);
    if (rc != SQLITE_OK) {
      if (first) delete state;
      if (error != nullptr) *error = sqlite3_mprintf("rezavoviv: cannot register %s", f.name);
      return rc;
    }
    first = false;
  }
  const int rc = register_payload_chunks(db);
  if (rc != SQLITE_OK) {
    if (error != nullptr) *error = sqlite3_mprintf("rezavoviv: cannot register rezavoviv_payload_chunks");
    return rc;
  }
  return SQLITE_OK;
}
