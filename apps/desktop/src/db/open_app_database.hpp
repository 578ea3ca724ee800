#pragma once
// Opening app.db at start-up: the data directory is made, a requested reset is applied, and the
// open is retried while another process holds the database locked. Every connection loads the sync
// extension; when the extension cannot load at all the database opens without it (local-only mode),
// unless it was already set up for synchronisation: then it is refused. A library that cannot be
// opened without writing where Brevanto may not (a read-only disk, another user's files), and an empty
// app.db beside earlier sessions, are not opened at all: the failure names the problem.
#include <async/core.hpp>
#include <db-core/db.hpp>
#include <db-plugin/library_problem.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// Why app.db was not opened: the failure's text and, when it lies in the file, its folder or its disk,
// the problem the window tells (the start goes on then).
struct UnopenedDatabase {
  std::string error;
  std::optional<db_plugin::LibraryProblem> problem;
};

// Creates the application data directory `dir` when it is missing (0700) and gives it, app.db and its
// journals their private modes (0700, 0600). A change that gives the owner back a permission (a file
// made 0444 or a folder 0555 by the user) is said ("Brevanto made <path> writable again (its
// permissions were 0444, now 0600): it keeps your library there.") and logged; one that only takes
// group and other bits away is not. A change the system refuses (another user's file) is left to
// library_access_problem. The error is the directory's creation's.
std::error_code prepare_app_data_dir(const std::filesystem::path& dir, const StartupSay& say);

// What keeps start-up from using the library in `dir` without writing where it may not: the folder (or,
// when it is missing, the nearest folder above it), app.db, app.db-wal or app.db-shm cannot be read and
// written by this process because the file system is read-only (read_only_disk), because it belongs
// to another user (other_owner, naming a -wal, -shm or folder above it that is the one), or because the
// system refuses it for another reason (cannot_write, naming the file other than app.db and giving the
// system's reason: an immutable file, a mode). None otherwise.
std::optional<db_plugin::LibraryProblem> library_access_problem(const std::filesystem::path& dir);

// app.db in `dir` is a file of 0 bytes while something only a library's content leaves is there: the
// vault's sessions at `base` hold an entry (a recording, attachments), the search index at `base` holds a
// document, `dir` holds a backup an earlier reset moved aside ("app.db.<seconds>.bak"), or store.json at
// `base` holds a value the user set (any but onboarding's state and the version last seen, which every
// first start writes). A library found empty, which start-up does not adopt as a new one; what a first
// start makes alone (an interrupted one, say) leaves none of these.
bool library_found_empty(const std::filesystem::path& dir, const std::filesystem::path& base);

// The problem an open's failure text stands for: damaged or a full disk (its storage fault), or for a
// refused access what library_access_problem finds in `dir`; none otherwise.
std::optional<db_plugin::LibraryProblem> unopened_library_problem(std::string_view open_error,
                                                                  const std::filesystem::path& dir);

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

// The whole open for the build: data directory (prepare_app_data_dir), the access check, reset, the log
// of a damaged library set aside when app.db is no longer the file it was written for (its record,
// db-plugin/damaged_library_record.hpp, then removed), the check for a library found empty, then
// open_with_lock_retries. `tell` gets the lines the user reads in the window too (a permission given
// back, a log set aside), `say` the others (the lock retries).
async::Task<std::expected<db_core::Db, UnopenedDatabase>> open_app_database(std::string identifier,
                                                                            StartupSay say = say_on_stderr,
                                                                            StartupSay tell = say_on_stderr);

}  // namespace brevanto
