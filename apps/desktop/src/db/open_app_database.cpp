#include "db/open_app_database.hpp"

#include <storage/private_files.hpp>

#include "db/app_data_dir.hpp"

#include <async/clock.hpp>
#include <base/log.hpp>
#include <db-core/connect.hpp>
#include <db-core/rezavoviv/open.hpp>
#include <db-plugin/damaged_library_record.hpp>

#include <fmt/format.h>
#include <fs-sync-core/layout.hpp>
#include <settings-plugin/global_base.hpp>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace brevanto {

namespace {

// True when the schema was set up for the sync extension.
std::expected<bool, db_core::Error> is_initialized_replica(db_core::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE type IN ('table', 'trigger')");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const auto type = statement->column_text(0);
    if (type == "table" && statement->column_text(1) == "rezavoviv_table_settings") return true;
    if (type != "trigger") continue;
    std::string sql = statement->column_text(2);
    std::ranges::transform(sql, sql.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t at; (at = sql.find("rezavoviv_workspace_binding")) != std::string::npos;)
      sql.erase(at, std::string_view("rezavoviv_workspace_binding").size());
    if (sql.find("rezavoviv_") != std::string::npos) return true;
  }
}

// "0444": the permission bits in octal.
std::string mode_text(std::filesystem::perms mode) { return fmt::format("{:04o}", static_cast<unsigned>(mode) & 07777u); }

// Why this process may not use `path` (in the library folder `dir`) as `mode` asks (access(2)'s bits):
// a read-only file system, another user's file, or any other refusal of the system (an immutable file,
// a mode its owner cannot change); none when it may. The problem names `path` unless it is app.db.
std::optional<db_plugin::LibraryProblem> access_problem(const std::filesystem::path& dir, const std::filesystem::path& path,
                                                        int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return std::nullopt;
  const int refused = errno;
  db_plugin::LibraryProblem problem{.path = (dir / "app.db").string()};
  if (path != dir / "app.db") problem.file = path.string();
  if (refused == EROFS) {
    problem.kind = db_plugin::LibraryProblemKind::read_only_disk;
    problem.file.reset();
    return problem;
  }
  if (refused != EACCES && refused != EPERM) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_uid != ::geteuid()) {
    problem.kind = db_plugin::LibraryProblemKind::other_owner;
    // The sentence names a folder of another user's as the library's folder itself.
    if (path == dir) problem.file.reset();
    return problem;
  }
  problem.kind = db_plugin::LibraryProblemKind::cannot_write;
  problem.reason = std::strerror(refused);
  return problem;
}

// The log beside an app.db that is not the damaged file it was written for goes aside before SQLite
// could replay it over this one (a backup put in the damaged file's place), which is told.
std::expected<void, std::string> set_other_files_log_aside(const std::filesystem::path& library, const StartupSay& tell) {
  if (db_plugin::recorded_library(library) != db_plugin::RecordedLibrary::other_file) return {};
  auto moved = set_damaged_log_aside(library);
  if (!moved) return std::unexpected(moved.error());
  for (const auto& path : *moved) {
    base::log::warn("corvane_desktop_lib", "damaged_library_log_set_aside", {{"path", path.string()}});
    if (path.string().ends_with("-wal"))
      tell("The file at " + library.string() + " is not the damaged library Brevanto left there, so Brevanto moved that "
           "library's log aside, to " + path.string() + ", and opened the file as it is.");
  }
  db_plugin::forget_damaged_library(library);
  return {};
}

}  // namespace

void say_on_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

async::Task<std::expected<db_core::Db, std::string>> open_database_with_fallback(std::filesystem::path path) {
  db_core::DbCoreConfig primary{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true,
                                .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto db = co_await db_core::db_core_connect(std::move(primary));
  if (db) co_return std::move(*db);
  const std::string rezavoviv_error = db.error().to_string();

  // Whether the extension loads at all, on a private in-memory database.
  db_core::DbCoreConfig probe{.max_connections = 4, .wal = true, .foreign_keys = true,
                              .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto probed = co_await db_core::db_core_connect(std::move(probe));
  if (probed) {
    co_await probed->close();
    co_return std::unexpected(rezavoviv_error);
  }
  const std::string probe_error = probed.error().to_string();

  db_core::DbCoreConfig local_only{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true};
  auto local = co_await db_core::db_core_connect(std::move(local_only));
  if (!local) co_return std::unexpected(local.error().to_string());

  auto query = [](db_core::Connection& c) { return is_initialized_replica(c); };
  auto replica = co_await local->run(query);
  if (!replica) {
    co_await local->close();
    co_return std::unexpected(replica.error().to_string());
  }
  if (*replica) {
    co_await local->close();
    base::log::error("corvane_desktop_lib", "rezavoviv extension is unavailable for an initialized local replica",
                     {{"rezavoviv_error", rezavoviv_error}, {"probe_error", probe_error}});
    co_return std::unexpected(rezavoviv_error);
  }
  base::log::warn("corvane_desktop_lib", "rezavoviv extension is unavailable; opened the app database in local-only mode",
                  {{"rezavoviv_error", rezavoviv_error}, {"probe_error", probe_error}});
  co_return std::move(*local);
}

std::expected<db_core::Db, std::string> open_database_later(std::filesystem::path path) {
  db_core::DbCoreConfig primary{.max_connections = 4, .path = path, .wal = true, .foreign_keys = true,
                                .rezavoviv = db_core::rezavoviv_ops::rezavoviv_sync_extension()};
  auto db = db_core::db_core_connect_lazy(std::move(primary));
  if (db) return std::move(*db);
  base::log::warn("corvane_desktop_lib", "rezavoviv extension is unavailable; the app database opens in local-only mode",
                  {{"rezavoviv_error", db.error().to_string()}});
  auto local = db_core::db_core_connect_lazy({.max_connections = 4, .path = std::move(path), .wal = true, .foreign_keys = true});
  if (!local) return std::unexpected(local.error().to_string());
  return std::move(*local);
}

async::Task<std::expected<db_core::Db, std::string>> open_with_lock_retries(std::filesystem::path path,
                                                                            DatabaseOpener open, StartupSay say) {
  for (std::uint32_t retries = 0;;) {
    auto db = co_await open(path);
    if (db) co_return std::move(*db);
    if (retries < kDatabaseOpenRetries && is_database_locked_error(db.error())) {
      ++retries;
      say("application database is locked by another process; retrying (" + std::to_string(retries) + "/" +
          std::to_string(kDatabaseOpenRetries) + "): " + db.error());
      co_await async::sleep(kDatabaseRetryWait);
      continue;
    }
    co_return std::unexpected("failed to open application database: " + db.error());
  }
}

std::error_code prepare_app_data_dir(const std::filesystem::path& dir, const StartupSay& say) {
  if (auto error = storage::create_private_directories(dir)) return error;
  for (const auto& path : {dir, dir / "app.db", dir / "app.db-wal", dir / "app.db-shm"}) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) continue;
    const auto wanted = std::filesystem::is_directory(status) ? storage::kPrivateDirectoryMode : storage::kPrivateFileMode;
    if (status.permissions() == wanted || storage::make_private(path)) continue;
    // Bits for group and others taken away are the private default (an older build's files); the
    // owner's own bits given back undo what the user chose, which is said.
    using std::filesystem::perms;
    if ((status.permissions() & perms::owner_all) == (wanted & perms::owner_all)) continue;
    const auto from = mode_text(status.permissions());
    const auto to = mode_text(wanted);
    say("Brevanto made " + path.string() + " writable again (its permissions were " + from + ", now " + to +
        "): it keeps your library there.");
    base::log::warn("corvane_desktop_lib", "library_permissions_restored",
                    {{"path", path.string()}, {"from", from}, {"to", to}});
  }
  return {};
}

std::optional<db_plugin::LibraryProblem> library_access_problem(const std::filesystem::path& dir) {
  std::error_code error;
  auto folder = dir;
  while (!std::filesystem::exists(std::filesystem::symlink_status(folder, error)) && folder.has_relative_path())
    folder = folder.parent_path();
  if (auto problem = access_problem(dir, folder, R_OK | W_OK | X_OK)) return problem;
  if (folder != dir) return std::nullopt;
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) {
    const auto path = dir / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) continue;
    if (auto problem = access_problem(dir, path, R_OK | W_OK)) return problem;
  }
  return std::nullopt;
}

namespace {

// The search index at `base` holds a document (read without writing anything there).
bool search_index_holds_documents(const std::filesystem::path& base) {
  const auto index = base / "search_index" / "index.db";
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(index, error))) return false;
  sqlite3* db = nullptr;
  bool holds = false;
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM entries LIMIT 1", -1, &statement, nullptr) == SQLITE_OK)
      holds = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return holds;
}

// store.json at `base` holds a value that a start does not write by itself (onboarding's state, the
// version last seen): one the user set.
bool store_holds_a_set_value(const std::filesystem::path& base) {
  std::ifstream file(base / "store.json", std::ios::binary);
  if (!file) return false;
  const auto store = nlohmann::json::parse(file, nullptr, false);
  if (!store.is_object()) return false;
  static const std::set<std::pair<std::string, std::string>> written_by_a_start{
      {"desktop", "OnboardingNeeded2"}, {"desktop", "OnboardingLocal"}, {"updater2", "LastSeenVersion"}};
  for (const auto& [scope, text] : store.items()) {
    // Each scope holds its object as JSON text.
    const auto values = text.is_string() ? nlohmann::json::parse(text.get<std::string>(), nullptr, false) : text;
    if (!values.is_object()) continue;
    for (const auto& [key, value] : values.items())
      if (!value.is_null() && !written_by_a_start.contains({scope, key})) return true;
  }
  return false;
}

// `dir` holds a library moved aside by an earlier reset ("app.db.<seconds>.bak").
bool holds_earlier_backup(const std::filesystem::path& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.starts_with("app.db.") && name.ends_with(".bak")) return true;
  }
  return false;
}

bool has_entry(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  return !error && entries != std::filesystem::directory_iterator();
}

}  // namespace

bool library_found_empty(const std::filesystem::path& dir, const std::filesystem::path& base) {
  std::error_code error;
  const auto file = dir / "app.db";
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return false;
  if (std::filesystem::file_size(file, error) != 0 || error) return false;
  return has_entry(fs_sync_core::vault_sessions_dir(base)) || search_index_holds_documents(base) ||
         holds_earlier_backup(dir) || store_holds_a_set_value(base);
}

std::optional<db_plugin::LibraryProblem> unopened_library_problem(std::string_view open_error,
                                                                  const std::filesystem::path& dir) {
  const auto library = (dir / "app.db").string();
  switch (db_core::storage_fault_in(open_error)) {
    case db_core::StorageFault::damaged:
      return db_plugin::LibraryProblem{db_plugin::LibraryProblemKind::damaged, library};
    case db_core::StorageFault::disk_full:
      return db_plugin::LibraryProblem{db_plugin::LibraryProblemKind::disk_full, library};
    case db_core::StorageFault::no_access:
      return library_access_problem(dir);
    case db_core::StorageFault::none:
      return std::nullopt;
  }
  return std::nullopt;
}

async::Task<std::expected<db_core::Db, UnopenedDatabase>> open_app_database(std::string identifier, StartupSay say,
                                                                            StartupSay tell) {
  auto dir = resolve_app_data_dir(identifier);
  if (!dir) co_return std::unexpected(UnopenedDatabase{"application data directory is unavailable", std::nullopt});
  if (auto error = prepare_app_data_dir(*dir, tell))
    co_return std::unexpected(
        UnopenedDatabase{"failed to create application data directory: " + error.message(), library_access_problem(*dir)});
  // Before anything is written there (the reset's moves, SQLite's journals).
  if (auto problem = library_access_problem(*dir))
    co_return std::unexpected(UnopenedDatabase{"the application database cannot be written: " + dir->string(), problem});

  auto reset = apply_database_reset(*dir);
  if (!reset) say("failed to reset the application database: " + reset.error());
  else if (*reset) say("moved the application database aside for a fresh start: " + (*reset)->string());
  if (auto aside = set_other_files_log_aside(*dir / "app.db", tell); !aside)
    co_return std::unexpected(UnopenedDatabase{"failed to open application database: " + aside.error(), std::nullopt});

  const auto base = settings_plugin::resolve_global_base(identifier);
  if (base && library_found_empty(*dir, *base))
    co_return std::unexpected(UnopenedDatabase{
        "the application database is empty beside earlier sessions",
        db_plugin::LibraryProblem{db_plugin::LibraryProblemKind::found_empty, (*dir / "app.db").string()}});

  DatabaseOpener opener = [](std::filesystem::path path) { return open_database_with_fallback(std::move(path)); };
  auto db = co_await open_with_lock_retries(*dir / "app.db", std::move(opener), std::move(say));
  if (db) co_return std::move(*db);
  auto problem = unopened_library_problem(db.error(), *dir);
  co_return std::unexpected(UnopenedDatabase{std::move(db.error()), problem});
}

}  // namespace brevanto
