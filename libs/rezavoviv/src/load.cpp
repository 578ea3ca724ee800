#include "rezavoviv/load.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <async/clock.hpp>
#include <base/utf8.hpp>

#include "rezavoviv/api.hpp"

namespace rezavoviv {

namespace {

using VoidResult = std::expected<void, RezavovivError>;

RezavovivError init_error(std::string text) { return RezavovivError::ExtensionInitialization{std::move(text)}; }

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Opens the extension file for loading, after comparing it with the image; a differing file at the
// installed path is rewritten once.
std::expected<int, RezavovivError> open_checked(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      auto digest = file_sha256(fd);
      if (digest && *digest == bundled_extension_digest()) return fd;
      ::close(fd);
    }
    auto installed = rezavoviv_extension_file_path();
    if (attempt > 0 || !installed || *installed != path)
      return std::unexpected(init_error("the sqlite-sync extension file does not match the bundled image"));
    if (auto rewritten = rezavoviv_install_extension_file(); !rewritten) return std::unexpected(rewritten.error());
  }
}

// One load attempt on the connection's worker, then the verification.
VoidResult load_once(db_core::Connection& conn, const std::filesystem::path& path) {
  const std::string text = base::to_valid_utf8(path.string());
  if (text.find('\0') != std::string::npos) return std::unexpected(init_error("sqlite-sync extension path contains a NUL byte"));
  auto fd = open_checked(path);
  if (!fd) return std::unexpected(fd.error());
  const std::string through = "/proc/self/fd/" + std::to_string(*fd);
  sqlite3* db = conn.raw();
  const int enabled = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, static_cast<int*>(nullptr));
  if (enabled != SQLITE_OK) {
    ::close(*fd);
    return std::unexpected(init_error("failed to enable sqlite-sync loading (sqlite error " + std::to_string(enabled) + ")"));
  }
  char* message = nullptr;
  const int loaded = sqlite3_load_extension(db, through.c_str(), "sqlite3_rezavoviv_init", &message);
  const int disabled = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, static_cast<int*>(nullptr));
  if (loaded == SQLITE_OK) {
    // Keeps the module mapped for the life of the process, so that a connection opened after the last one
    // closed does not map and relocate it (and its libraries) again. The handle is the same object SQLite
    // just loaded from this descriptor.
    static std::once_flag pinned;
    std::call_once(pinned, [&] { (void)::dlopen(through.c_str(), RTLD_NOW); });
  }
  ::close(*fd);
  std::string said = message != nullptr ? base::to_valid_utf8(message) : "no error message";
  sqlite3_free(message);
  if (loaded != SQLITE_OK)
    return std::unexpected(init_error("failed to load sqlite-sync (sqlite error " + std::to_string(loaded) + "): " + said));
  if (disabled != SQLITE_OK)
    return std::unexpected(init_error("failed to disable sqlite-sync loading (sqlite error " + std::to_string(disabled) + ")"));
  return verify_sync_extension(conn);
}

// The first column of the statement's first row, or nullopt without a row.
template <class T>
std::expected<std::optional<T>, RezavovivError> first_value(db_core::Connection& conn, const char* sql,
                                                            T (*read)(const db_core::Statement&)) {
  auto statement = conn.prepare(sql);
  if (!statement) return std::unexpected(RezavovivError(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(RezavovivError(row.error()));
  if (!*row) return std::nullopt;
  return read(*statement);
}

// The same, where a missing row is the access layer's row-not-found error.
template <class T>
std::expected<T, RezavovivError> single_value(db_core::Connection& conn, const char* sql,
                                              T (*read)(const db_core::Statement&)) {
  auto value = first_value(conn, sql, read);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(RezavovivError(db_core::Error::row_not_found()));
  return std::move(**value);
}

std::string read_text(const db_core::Statement& s) { return s.column_text(0); }
std::int64_t read_integer(const db_core::Statement& s) { return s.column_int64(0); }
std::vector<std::uint8_t> read_blob(const db_core::Statement& s) { return s.column_blob(0); }

constexpr const char* kInternalTableCount =
    "SELECT COUNT(*)\n         FROM sqlite_master\n         WHERE type = 'table'\n           AND name IN (\n"
    "             'rezavoviv_site_id',\n             'rezavoviv_settings',\n             'rezavoviv_table_settings',\n"
    "             'rezavoviv_schema_versions'\n           )";

VoidResult prepare_tables(db_core::Connection& conn, const std::vector<RezavovivTableSpec>& tables) {
  bool any = false;
  for (const auto& spec : tables) {
    if (!spec.enabled) continue;
    any = true;
    auto enabled = rezavoviv_is_enabled(conn, spec.table_name);
    if (!enabled) return std::unexpected(enabled.error());
    if (!*enabled) {
      std::optional<std::string_view> algorithm;
      if (spec.crdt_algo) algorithm = *spec.crdt_algo;
      if (auto init = rezavoviv_init(conn, spec.table_name, algorithm, spec.init_flags); !init) return init;
      enabled = rezavoviv_is_enabled(conn, spec.table_name);
      if (!enabled) return std::unexpected(enabled.error());
    }
    if (!*enabled) return std::unexpected(init_error("sqlite-sync did not initialize table '" + spec.table_name + "'"));
  }
  if (!any) return {};
  if (auto probe = conn.execute("SELECT 1 FROM rezavoviv_changes LIMIT 0"); !probe)
    return std::unexpected(RezavovivError(probe.error()));
  return {};
}

}  // namespace

VoidResult verify_sync_extension(db_core::Connection& conn) {
  auto version = single_value<std::string>(conn, "SELECT rezavoviv_version()", read_text);
  if (!version) return std::unexpected(version.error());
  if (*version != kBundledVersion)
    return std::unexpected(init_error("expected sqlite-sync " + std::string(kBundledVersion) + ", loaded " + *version));
  auto count = single_value<std::int64_t>(conn, kInternalTableCount, read_integer);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return {};
  if (*count != 4)
    return std::unexpected(init_error("sqlite-sync internal schema is incomplete (" + std::to_string(*count) + "/4 tables)"));
  auto stored = first_value<std::string>(conn, "SELECT value FROM rezavoviv_settings WHERE key = 'version' COLLATE NOCASE",
                                        read_text);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || **stored != kBundledVersion) return std::unexpected(init_error("sqlite-sync settings version is missing or stale"));
  auto persisted = single_value<std::vector<std::uint8_t>>(conn, "SELECT site_id FROM rezavoviv_site_id WHERE rowid = 0", read_blob);
  if (!persisted) return std::unexpected(persisted.error());
  auto context = single_value<std::vector<std::uint8_t>>(conn, "SELECT rezavoviv_siteid()", read_blob);
  if (!context) return std::unexpected(context.error());
  if (*persisted != *context)
    return std::unexpected(init_error("sqlite-sync connection context does not match the persisted site ID"));
  return {};
}

bool is_busy_or_locked(const RezavovivError& error) {
  if (const auto* database = std::get_if<RezavovivError::Database>(&error.value())) {
    if (database->error.kind() != db_core::Error::Kind::database) return false;
    const int primary = database->error.code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return true;
    const auto message = lower(database->error.message());
    return message.find("database is locked") != std::string::npos ||
           message.find("database table is locked") != std::string::npos;
  }
  const auto text = lower(error.to_string());
  for (const char* phrase : {"database is locked", "database table is locked", "sqlite error 5", "sqlite error 6"})
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

db_core::Error to_configuration_error(const RezavovivError& error) {
  return db_core::Error::configuration(error.to_string(), is_busy_or_locked(error));
}

async::Task<VoidResult> load_sync_extension(db_core::PooledConnection& conn, const RezavovivCells& cells) {
  const auto path = cells.extension_path();
  const auto load_lock = cells.load_lock();
  std::optional<async::MutexGuard> held;
  if (path) {
    if (!load_lock) co_return std::unexpected(init_error("sqlite-sync extension load lock is not configured"));
    held.emplace(co_await load_lock->lock());
    auto quick = co_await conn.run([](db_core::Connection& c) { return c.execute("PRAGMA busy_timeout = 50"); });
    if (!quick) co_return std::unexpected(RezavovivError(quick.error()));

    const auto deadline = async::Clock::global().now() + std::chrono::seconds(5);
    std::uint32_t attempts = 0;
    VoidResult loaded;
    for (;;) {
      loaded = co_await conn.run([&](db_core::Connection& c) { return load_once(c, *path); });
      if (loaded || !is_busy_or_locked(loaded.error())) break;
      const auto now = async::Clock::global().now();
      if (now >= deadline) break;
      const async::Duration delay = std::chrono::milliseconds(10 << std::min<std::uint32_t>(attempts, 5));
      const async::Duration left = deadline - now;
      co_await async::sleep(left < std::chrono::seconds(1) && left < delay ? left : delay);
      if (attempts != UINT32_MAX) ++attempts;
    }
    auto normal = co_await conn.run([](db_core::Connection& c) { return c.execute("PRAGMA busy_timeout = 5000"); });
    if (!normal) co_return std::unexpected(RezavovivError(normal.error()));
    if (!loaded) co_return loaded;
  }
  const auto tables = cells.tables();
  auto prepared = co_await conn.run([&](db_core::Connection& c) -> VoidResult {
    if (auto done = prepare_tables(c, tables); !done) return done;
    if (path) return verify_sync_extension(c);
    return {};
  });
  co_return prepared;
}

}  // namespace rezavoviv
