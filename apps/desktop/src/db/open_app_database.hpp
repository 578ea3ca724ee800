#pragma once
// Opening app.db at start-up: the data directory is made, a requested reset is applied, and the
// open is retried while another process holds the database locked. Every connection loads the sync
// extension; when the extension cannot load at all the database opens without it (local-only mode),
// unless it was already set up for synchronisation: then it is refused.
#include <async/core.hpp>
#include <db-core/db.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brevanto {

inline constexpr std::uint32_t kDatabaseOpenRetries = 12;
inline constexpr auto kDatabaseRetryWait = std::chrono::seconds(5);

// One open of the database file: the handle, or the database error's display text.
using DatabaseOpener = std::function<async::Task<std::expected<db_core::Db, std::string>>(std::filesystem::path)>;

// Where start-up says what it did (standard error by default).
using StartupSay = std::function<void(const std::string& line)>;
void say_on_stderr(const std::string& line);

// One open: a pool of 4 connections with WAL, foreign keys and the sync extension. When that fails
// and an in-memory probe with the extension opens, the first error comes back (a lock is retried by
// the caller). When the probe fails too, the file opens without the extension, refused (with the
// first error) when the schema carries the extension's marks (the table "rezavoviv_table_settings",
// or a trigger mentioning "rezavoviv_" other than as part of "rezavoviv_workspace_binding").
async::Task<std::expected<db_core::Db, std::string>> open_database_with_fallback(std::filesystem::path path);

// A pool on the file that opens it on first use (db_core_connect_lazy) with the sync extension, or
// without it when the extension cannot be set up now: for a file whose disk is full, which start-up then
// opens once there is room.
std::expected<db_core::Db, std::string> open_database_later(std::filesystem::path path);

// Tries `open` up to 13 times while it fails with a lock error, waiting 5 s (async clock) before each
// retry and saying "application database is locked by another process; retrying (<n>/12): <error>".
// Any other failure, or the last one: "failed to open application database: <error>".
async::Task<std::expected<db_core::Db, std::string>> open_with_lock_retries(std::filesystem::path path,
                                                                            DatabaseOpener open, StartupSay say);

// The whole open for the build: data directory, reset, then open_with_lock_retries.
async::Task<std::expected<db_core::Db, std::string>> open_app_database(std::string identifier,
                                                                       StartupSay say = say_on_stderr);

}  // namespace brevanto
