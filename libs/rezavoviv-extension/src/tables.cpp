#include "tables.hpp"

#include <sys/random.h>

#include <algorithm>

namespace rezavoviv_ext {
namespace {

constexpr std::string_view kInternalSchema = R"sql(
CREATE TABLE IF NOT EXISTS rezavoviv_settings (key TEXT PRIMARY KEY NOT NULL, value TEXT);
CREATE TABLE IF NOT EXISTS rezavoviv_site_id (id INTEGER PRIMARY KEY, site_id BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS rezavoviv_table_settings (
  tbl_name TEXT NOT NULL, col_name TEXT NOT NULL, key TEXT NOT NULL, value TEXT,
  PRIMARY KEY (tbl_name, col_name, key));
CREATE TABLE IF NOT EXISTS rezavoviv_schema_versions (tbl_name TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS rezavoviv_changes (
  db_version INTEGER PRIMARY KEY, tbl TEXT NOT NULL, pk TEXT NOT NULL, site_id BLOB NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, row_size INTEGER, next_db_version INTEGER);
INSERT OR IGNORE INTO rezavoviv_settings (key, value) VALUES ('db_version', '0');
)sql";

// Finds a row's entries, so that each capture marks the row's previous entry as superseded.
constexpr std::string_view kRowIndex =
    "CREATE INDEX IF NOT EXISTS rezavoviv_changes_row ON rezavoviv_changes (tbl, pk, db_version)";

std::string trigger_name(const std::string& table, const char* what) { return ident("rezavoviv__" + table + "__" + what); }

// json_array(ROW."p1", ...): the primary-key text, as the received changes carry it.
std::string pk_expression(const TableInfo& t, const char* row) {
  std::string out = "json_array(";
  for (std::size_t i = 0; i < t.pk.size(); ++i) out += (i ? ", " : "") + std::string(row) + "." + ident(t.pk[i]);
  return out + ")";
}

// "SELECT ROW."c1" AS "c1", ...": the row as a one-row table the filter reads its columns from.
std::string row_as_select(const TableInfo& t, std::string_view row) {
  std::string out = "SELECT ";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const auto c = ident(t.columns[i]);
    out += (i ? ", " : "") + std::string(row) + "." + c + " AS " + c;
  }
  return out;
}

constexpr std::string_view kCaptureOn = "NOT EXISTS (SELECT 1 FROM rezavoviv_settings WHERE key = 'applying')";

// The next local change version, read without writing anything: above every entry, the send cursor
// and the floor kept in "db_version" (raised whenever entries are removed), so that a version is never
// handed out twice.
constexpr std::string_view kNextVersion =
    "1 + MAX(COALESCE((SELECT MAX(db_version) FROM rezavoviv_changes), 0), "
    "COALESCE((SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = 'db_version'), 0), "
    "COALESCE((SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = 'send_dbversion'), 0))";

// A VALUES row, not INSERT ... SELECT: a SELECT that reads the change log while inserting into it is
// first copied into a temporary table, which cost about as much as the rest of the capture.
// The bytes of the row's written form (json_object of its columns; "null" for a tombstone), kept with
// the entry so that the pending payload is measured from the log alone.
std::string row_size_expression(const TableInfo& t, const char* row, bool deleted) {
  if (deleted) return "4";
  std::string out = "length(CAST(json_object(";
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    out += (i ? ", " : "") + literal(t.columns[i]) + ", " + std::string(row) + "." + ident(t.columns[i]);
  return out + ") AS BLOB))";
}

// The entry, then the row's previous entry (if still in the log) marked with the new entry's version,
// which is the highest in the log.
std::string capture_body(const TableInfo& t, const char* row, bool deleted) {
  const auto pk = pk_expression(t, row);
  return "INSERT INTO rezavoviv_changes (db_version, tbl, pk, site_id, seq, deleted, row_size) VALUES (" +
         std::string(kNextVersion) + ", " + literal(t.name) + ", " + pk +
         ", (SELECT site_id FROM rezavoviv_site_id WHERE id = 0), 0, " + (deleted ? "1" : "0") + ", " +
         row_size_expression(t, row, deleted) +
         "); UPDATE rezavoviv_changes SET next_db_version = (SELECT MAX(db_version) FROM rezavoviv_changes) WHERE tbl = " +
         literal(t.name) + " AND pk = " + pk +
         " AND next_db_version IS NULL AND db_version < (SELECT MAX(db_version) FROM rezavoviv_changes); ";
}

}  // namespace

std::string admitted(const TableInfo& t, std::string_view row) {
  if (!t.filter) return "1";
  return "EXISTS (SELECT 1 FROM (" + row_as_select(t, row) + ") WHERE (" + *t.filter + "))";
}

bool internal_tables_exist(sqlite3* db) {
  return scalar_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'rezavoviv_changes'") >
         0;
}

void ensure_internal_tables(sqlite3* db) {
  exec(db, kInternalSchema);
  // A log made before entries carried their row's size and their successor: the columns are added (its
  // entries stay without a size and are measured from their rows) and each entry's successor is found
  // once; the triggers made anew by rezavoviv_init fill both for later entries.
  exec(db, kRowIndex);
  if (scalar_integer(db, "SELECT COUNT(*) FROM pragma_table_info('rezavoviv_changes') WHERE name = 'row_size'") == 0)
    exec(db, "ALTER TABLE rezavoviv_changes ADD COLUMN row_size INTEGER");
  if (scalar_integer(db,
                     "SELECT COUNT(*) FROM pragma_table_info('rezavoviv_changes') WHERE name = 'next_db_version'") == 0) {
    exec(db,
         "ALTER TABLE rezavoviv_changes ADD COLUMN next_db_version INTEGER; UPDATE rezavoviv_changes AS c SET "
         "next_db_version = (SELECT MIN(l.db_version) FROM rezavoviv_changes AS l WHERE l.tbl = c.tbl AND l.pk = c.pk "
         "AND l.db_version > c.db_version)");
  }
  set_setting(db, "version", kVersion);
  if (!local_site_id(db)) renew_site_id(db);
}

void renew_site_id(sqlite3* db) {
  char site[16];
  if (getrandom(site, sizeof site, 0) != static_cast<ssize_t>(sizeof site))
    fail("rezavoviv: the system's random source failed");
  Stmt(db, "INSERT OR REPLACE INTO rezavoviv_site_id (id, site_id) VALUES (0, ?1)").bind_blob(1, {site, sizeof site}).run();
}

std::optional<std::string> local_site_id(sqlite3* db) {
  if (scalar_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'rezavoviv_site_id'") == 0)
    return std::nullopt;
  Stmt stmt(db, "SELECT site_id FROM rezavoviv_site_id WHERE id = 0");
  if (!stmt.step()) return std::nullopt;
  return stmt.blob(0);
}

bool is_enabled(sqlite3* db, const std::string& table) {
  if (!internal_tables_exist(db)) return false;
  Stmt stmt(db, "SELECT 1 FROM rezavoviv_table_settings WHERE tbl_name = ?1 AND col_name = '*' AND key = 'algo'");
  stmt.bind(1, table);
  return stmt.step();
}

TableInfo describe(sqlite3* db, const std::string& table) {
  TableInfo info{table, {}, {}, std::nullopt};
  Stmt columns(db, "SELECT name, pk FROM pragma_table_info(?1) ORDER BY cid");
  columns.bind(1, table);
  std::vector<std::pair<std::int64_t, std::string>> keyed;
  while (columns.step()) {
    info.columns.push_back(columns.text(0));
    if (columns.integer(1) > 0) keyed.emplace_back(columns.integer(1), columns.text(0));
  }
  if (info.columns.empty()) fail("rezavoviv: no such table: " + table);
  if (keyed.empty()) fail("rezavoviv: table " + table + " has no primary key");
  std::ranges::sort(keyed);
  for (auto& [position, name] : keyed) info.pk.push_back(std::move(name));
  if (internal_tables_exist(db)) {
    Stmt filter(db, "SELECT value FROM rezavoviv_table_settings WHERE tbl_name = ?1 AND col_name = '*' AND key = 'filter'");
    filter.bind(1, table);
    if (filter.step() && !filter.is_null(0) && !filter.text(0).empty()) info.filter = filter.text(0);
  }
  return info;
}

void create_triggers(sqlite3* db, const TableInfo& t) {
  drop_triggers(db, t.name);
  const auto table = ident(t.name);
  const std::string on = std::string(kCaptureOn);
  exec(db, "CREATE TRIGGER " + trigger_name(t.name, "insert") + " AFTER INSERT ON " + table + " WHEN " + on + " AND " +
               admitted(t, "NEW") + " BEGIN " + capture_body(t, "NEW", false) + "END");
  exec(db, "CREATE TRIGGER " + trigger_name(t.name, "update") + " AFTER UPDATE ON " + table + " WHEN " + on + " AND " +
               admitted(t, "NEW") + " BEGIN " + capture_body(t, "NEW", false) + "END");
  // A row whose key changed, or that left the filter, leaves a tombstone under its old key.
  exec(db, "CREATE TRIGGER " + trigger_name(t.name, "leave") + " BEFORE UPDATE ON " + table + " WHEN " + on +
               " AND " + admitted(t, "OLD") + " AND (" + pk_expression(t, "OLD") + " IS NOT " + pk_expression(t, "NEW") +
               " OR NOT " + admitted(t, "NEW") + ") BEGIN " + capture_body(t, "OLD", true) + "END");
  exec(db, "CREATE TRIGGER " + trigger_name(t.name, "delete") + " AFTER DELETE ON " + table + " WHEN " + on + " AND " +
               admitted(t, "OLD") + " BEGIN " + capture_body(t, "OLD", true) + "END");
}

void raise_version_floor(sqlite3* db) {
  exec(db,
       "UPDATE rezavoviv_settings SET value = CAST(MAX(CAST(value AS INTEGER), "
       "COALESCE((SELECT MAX(db_version) FROM rezavoviv_changes), 0)) AS TEXT) WHERE key = 'db_version'");
}

void drop_triggers(sqlite3* db, const std::string& table) {
  for (const char* what : {"insert", "update", "leave", "delete"})
    exec(db, "DROP TRIGGER IF EXISTS " + trigger_name(table, what));
}

void check_filter(sqlite3* db, const TableInfo& t, const std::string& expression) {
  std::string select = "SELECT 1 FROM (SELECT ";
  for (std::size_t i = 0; i < t.columns.size(); ++i) select += (i ? ", NULL AS " : "NULL AS ") + ident(t.columns[i]);
  select += ") WHERE (" + expression + ")";
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) fail_sqlite(db, "rezavoviv: invalid filter for " + t.name, rc);
}

bool filter_admits(sqlite3* db, const TableInfo& t, const nlohmann::json& row) {
  if (!t.filter) return true;
  std::string select = "SELECT 1 FROM (SELECT ";
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    select += (i ? ", ?" : "?") + std::to_string(i + 1) + " AS " + ident(t.columns[i]);
  select += ") WHERE (" + *t.filter + ")";
  Stmt stmt(db, select);
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const auto cell = row.find(t.columns[i]);
    if (cell == row.end()) stmt.bind_null(static_cast<int>(i + 1));
    else stmt.bind_json(static_cast<int>(i + 1), *cell);
  }
  return stmt.step();
}

std::int64_t setting_integer(sqlite3* db, const char* key) {
  Stmt stmt(db, "SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = ?1");
  stmt.bind(1, key);
  return stmt.step() ? stmt.integer(0) : 0;
}

void set_setting(sqlite3* db, std::string_view key, std::string_view value) {
  Stmt(db, "INSERT OR REPLACE INTO rezavoviv_settings (key, value) VALUES (?1, ?2)").bind(1, key).bind(2, value).run();
}

}  // namespace rezavoviv_ext
