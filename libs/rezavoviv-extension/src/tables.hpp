#pragma once
// The extension's internal tables and its synchronised tables: which are enabled, their columns and
// primary key, their filter, and the capture triggers that record each admitted change in
// rezavoviv_changes inside the writer's own transaction.
//
// Capture is plain trigger SQL (no function of the extension), so that it runs under any authorizer that
// lets the writer's statement run. Each captured change takes the next local change version (above
// every entry, the send cursor and the floor "db_version"; nothing is written for it) and is appended to
// rezavoviv_changes, the log of the local changes not yet confirmed by the relay (a deletion as a
// tombstone); a send carries the latest pending change of each row, and a confirmed chunk's entries
// leave the log with the cursor's move. While received rows are applied
// the settings row "applying" exists, and the triggers capture nothing.
#include <optional>
#include <string>
#include <vector>

#include "sql.hpp"

namespace rezavoviv_ext {

inline constexpr const char* kVersion = "1.1.2";

struct TableInfo {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> pk;  // in key order
  std::optional<std::string> filter;
};

bool internal_tables_exist(sqlite3* db);
// Creates the internal tables, the settings "version" and "db_version" and the random site id (16 bytes).
void ensure_internal_tables(sqlite3* db);
std::optional<std::string> local_site_id(sqlite3* db);
// Row 0 of rezavoviv_site_id made anew from 16 random bytes: from then on this database is another site.
void renew_site_id(sqlite3* db);

bool is_enabled(sqlite3* db, const std::string& table);
// The table as the schema has it now, with its stored filter. Fails for a table without primary key.
TableInfo describe(sqlite3* db, const std::string& table);

void create_triggers(sqlite3* db, const TableInfo& table);
// Before entries are removed: keeps their highest version as the floor of later versions.
void raise_version_floor(sqlite3* db);
void drop_triggers(sqlite3* db, const std::string& table);

// The filter `expression` checked against the table's columns (an error names the fault).
void check_filter(sqlite3* db, const TableInfo& table, const std::string& expression);
// Whether the row (column -> value; a missing column is NULL) passes the table's filter.
bool filter_admits(sqlite3* db, const TableInfo& table, const nlohmann::json& row);
// The SQL condition that the row `row` (a trigger's NEW or OLD, or the table's own name in a query of
// it) passes the table's filter: "1" without a filter.
std::string admitted(const TableInfo& table, std::string_view row);

std::int64_t setting_integer(sqlite3* db, const char* key);
void set_setting(sqlite3* db, std::string_view key, std::string_view value);

}  // namespace rezavoviv_ext
