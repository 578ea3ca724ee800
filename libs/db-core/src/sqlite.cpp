#include "db-core/sqlite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "connection_state.hpp"
#include <base/utf8.hpp>

namespace db_core {
namespace detail {

ConnectionState::~ConnectionState() { close(); }

void ConnectionState::close() {
  if (db == nullptr) return;
  for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
  cache.clear();
  std::lock_guard lock(interrupt_mutex);
  sqlite3_close_v2(db);  // statements still alive keep the handle until they are finalized
  db = nullptr;
}

}  // namespace detail

namespace {

Error last_error(const detail::ConnectionState& state) {
  const int code = sqlite3_extended_errcode(state.db);
  // A write refused by refuse_writes reads as its sentence.
  if (!state.write_refusal.empty() && (code & 0xff) == SQLITE_READONLY) return Error::other(state.write_refusal);
  std::string message = base::to_valid_utf8(sqlite3_errmsg(state.db));
  // SQLite's texts of I/O and open errors do not say why; a full disk and a refused access are told
  // apart (storage_fault).
  if ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN) {
    const int system = sqlite3_system_errno(state.db);
    if (system == ENOSPC || system == EACCES || system == EPERM || system == EROFS)
      message += std::string(" (") + std::strerror(system) + ")";
  }
  return Error::database(code, std::move(message));
}

Error error_from(const detail::ConnectionState& state, int rc) {
  // Some calls report a code without leaving it in the connection (misuse, bind range checks).
  if (state.db != nullptr && sqlite3_extended_errcode(state.db) == rc) return last_error(state);
  return Error::database(rc, sqlite3_errstr(rc));
}

}  // namespace

// ConnectionControl

std::uint32_t ConnectionControl::transaction_depth() const { return state_->depth.load(); }

bool ConnectionControl::in_sqlite_transaction() const {
  return state_->db != nullptr && sqlite3_get_autocommit(state_->db) == 0;
}

bool ConnectionControl::interrupt() const {
  std::lock_guard lock(state_->interrupt_mutex);
  if (state_->db == nullptr) return false;
  state_->interrupted.store(true);
  sqlite3_interrupt(state_->db);
  return true;
}

bool ConnectionControl::is_interrupted() const { return state_->interrupted.load(); }

// Statement

Statement::Statement(std::shared_ptr<detail::ConnectionState> conn, sqlite3_stmt* stmt, std::string cache_key)
    : conn_(std::move(conn)), stmt_(stmt), cache_key_(std::move(cache_key)) {}

Statement::Statement(Statement&& other) noexcept
    : conn_(std::move(other.conn_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      consumed_(other.consumed_),
      running_(std::exchange(other.running_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    new (this) Statement(std::move(other));
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  finish_running();
  if (!cache_key_.empty() && conn_->db != nullptr &&
      conn_->cache.size() < detail::ConnectionState::kCacheCapacity) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (conn_->cache.try_emplace(cache_key_, detail::ConnectionState::Cached{stmt_, consumed_}).second) return;
  }
  sqlite3_finalize(stmt_);
}

void Statement::finish_running() {
  if (!running_) return;
  running_ = false;
  --conn_->running_statements;
  if (!sqlite3_stmt_readonly(stmt_)) --conn_->running_writes;
}

std::expected<void, Error> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_from(*conn_, rc));
}

std::expected<void, Error> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

std::expected<void, Error> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, Error> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

std::expected<void, Error> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, Error> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A null pointer would bind NULL instead of an empty blob.
  static const std::uint8_t empty = 0;
  const void* data = value.empty() ? &empty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::expected<bool, Error> Statement::step() {
  if (!running_) {
    // SQLite forgets an interrupt when a statement starts with none running; so does our flag.
    if (conn_->running_statements == 0) conn_->interrupted.store(false);
    running_ = true;
    ++conn_->running_statements;
    if (!sqlite3_stmt_readonly(stmt_)) ++conn_->running_writes;
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  finish_running();
  if (rc == SQLITE_DONE) return false;
  auto error = last_error(*conn_);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

std::expected<void, Error> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() {
  finish_running();
  sqlite3_reset(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string() : base::to_valid_utf8(name);
}

ValueType Statement::column_type(int column) const {
  return static_cast<ValueType>(sqlite3_column_type(stmt_, column));
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::column_text_bytes(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::column_blob_bytes(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::string Statement::column_text(int column) const { return base::to_valid_utf8(column_text_bytes(column)); }

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto bytes = column_blob_bytes(column);
  return {bytes.begin(), bytes.end()};
}

// Connection

std::expected<Connection, Error> Connection::open(const OpenOptions& options) {
  auto state = std::make_shared<detail::ConnectionState>();
  const std::string path = options.path ? options.path->string() : std::string(":memory:");
  if (options.path) {
    // A new database file is its user's alone; SQLite gives the -wal, -shm and journal files the mode
    // of the database file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto error = state->db != nullptr ? last_error(*state) : Error::database(rc, sqlite3_errstr(rc));
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(state->db, 1);
  sqlite3_db_config(state->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(state->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(state->db, options.busy_timeout_ms);

  Connection conn(std::move(state));
  std::string setup = "PRAGMA recursive_triggers = OFF;";
  if (options.foreign_keys) setup += "PRAGMA foreign_keys = ON;";
  if (options.wal && options.path) setup += "PRAGMA journal_mode = WAL;";
  if (auto done = conn.execute(setup); !done) return std::unexpected(std::move(done.error()));
  return conn;
}

Connection::Connection(Connection&& other) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Closes now, even while a ConnectionControl or a statement still shares the state.
Connection::~Connection() {
  if (state_) state_->close();
}

std::expected<void, Error> Connection::execute(std::string_view script) {
  std::string_view rest = script;
  while (!rest.empty()) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(state_->db, rest.data(), static_cast<int>(rest.size()), &raw_stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(last_error(*state_));
    rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    if (raw_stmt == nullptr) continue;  // white space or a comment
    Statement stmt(state_, raw_stmt, {});
    if (auto done = stmt.run(); !done) return done;
  }
  return {};
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(*state_));
  if (stmt == nullptr) return std::unexpected(Error::other("the SQL text holds no statement"));
  return Statement(state_, stmt, {});
}

std::expected<Statement, Error> Connection::prepare_cached(std::string_view sql) {
  std::string_view rest = sql;
  auto next = prepare_next(rest);
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return std::unexpected(Error::other("the SQL text holds no statement"));
  return std::move(**next);
}

std::expected<std::optional<Statement>, Error> Connection::prepare_next(std::string_view& sql) {
  std::string key = cache_key(sql);
  if (auto found = state_->cache.find(key); found != state_->cache.end()) {
    const auto cached = found->second;
    state_->cache.erase(found);
    sql.remove_prefix(cached.consumed);
    Statement stmt(state_, cached.stmt, std::move(key));
    stmt.consumed_ = cached.consumed;
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error(*state_));
  const auto consumed = static_cast<std::size_t>(tail - sql.data());
  sql.remove_prefix(consumed);
  if (stmt == nullptr) return std::nullopt;
  Statement prepared(state_, stmt, std::move(key));
  prepared.consumed_ = consumed;
  return prepared;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

bool Connection::stepping_a_write() const { return state_->running_writes > 0; }

std::expected<void, Error> Connection::begin(std::string_view begin_sql) {
  const auto depth = state_->depth.load();
  auto done = depth == 0 ? execute(begin_sql) : execute(fmt::format("SAVEPOINT db_core_savepoint_{}", depth));
  if (done) state_->depth.store(depth + 1);
  return done;
}

std::expected<void, Error> Connection::commit() {
  const auto depth = state_->depth.load();
  if (depth == 0) return {};
  auto done = depth == 1 ? execute("COMMIT") : execute(fmt::format("RELEASE SAVEPOINT db_core_savepoint_{}", depth - 1));
  if (done) state_->depth.store(depth - 1);
  return done;
}

std::expected<void, Error> Connection::rollback() {
  const auto depth = state_->depth.load();
  if (depth == 0) return {};
  if (!in_transaction()) {
    state_->depth.store(0);
    return {};
  }
  auto done = depth == 1 ? execute("ROLLBACK")
                         : execute(fmt::format("ROLLBACK TO SAVEPOINT db_core_savepoint_{0}; "
                                               "RELEASE SAVEPOINT db_core_savepoint_{0}",
                                               depth - 1));
  if (done) state_->depth.store(depth - 1);
  return done;
}

std::uint32_t Connection::transaction_depth() const { return state_->depth.load(); }

ConnectionControl Connection::control() const { return ConnectionControl(state_); }

namespace {

int call_authorizer(void* user, int action, const char* a, const char* b, const char* database,
                    const char* trigger) {
  auto& authorizer = *static_cast<Authorizer*>(user);
  return static_cast<int>(authorizer(AuthorizerRequest{action, a, b, database, trigger}));
}

int call_named_authorizer(void* user, int action, const char* a, const char* b, const char* database,
                          const char* trigger) {
  const auto& named = static_cast<detail::ConnectionState*>(user)->named_authorizer;
  if (!named) return SQLITE_OK;
  return static_cast<int>(named->authorize(AuthorizerRequest{action, a, b, database, trigger}));
}

}  // namespace

void Connection::set_authorizer(Authorizer authorizer) {
  state_->dispatcher_installed = false;
  state_->named_authorizer = nullptr;
  state_->authorizer = std::move(authorizer);
  sqlite3_set_authorizer(state_->db, call_authorizer, &state_->authorizer);
}

void Connection::clear_authorizer() {
  sqlite3_set_authorizer(state_->db, nullptr, nullptr);
  state_->dispatcher_installed = false;
  state_->named_authorizer = nullptr;
  state_->authorizer = nullptr;
}

void Connection::use_authorizer(std::shared_ptr<const NamedAuthorizer> authorizer) {
  if (!state_->dispatcher_installed) {
    // Once per connection (and after set_authorizer): SQLite re-prepares what was prepared before.
    sqlite3_set_authorizer(state_->db, call_named_authorizer, state_.get());
    state_->authorizer = nullptr;
    state_->dispatcher_installed = true;
  }
  state_->named_authorizer = std::move(authorizer);
}

std::string Connection::cache_key(std::string_view sql) const {
  const auto& named = state_->named_authorizer;
  if (!named) return std::string(sql);
  // SQLite reads SQL text only up to a NUL, so text that starts with one prepares to no statement and
  // never enters the cache under its own name: these keys cannot meet a key of plain SQL text.
  std::string key;
  key.reserve(named->name.size() + 2 + sql.size());
  key.push_back('\0');
  key.append(named->name).push_back('\0');
  key.append(sql);
  return key;
}

namespace {

// Statements run a few million virtual-machine steps a second: a check every 1000 costs little and
// answers within a millisecond or so.
constexpr int kProgressInstructions = 1000;

int call_progress_check(void* user) {
  const auto& check = *static_cast<ProgressCheck*>(user);
  return check() ? 1 : 0;
}

}  // namespace

void Connection::set_progress_check(ProgressCheck check) {
  state_->progress_check = std::move(check);
  sqlite3_progress_handler(state_->db, kProgressInstructions, call_progress_check, &state_->progress_check);
}

void Connection::clear_progress_check() {
  sqlite3_progress_handler(state_->db, 0, nullptr, nullptr);
  state_->progress_check = nullptr;
}

void Connection::keep_alive(std::shared_ptr<void> object) { state_->kept_alive.push_back(std::move(object)); }

sqlite3* Connection::raw() const { return state_->db; }

std::expected<void, Error> Connection::refuse_writes(std::string sentence) {
  // Closing the last connection would otherwise copy the write-ahead log into the file.
  sqlite3_db_config(state_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The pragmas pass whatever authorizer is in force; it is put back after them.
  sqlite3_set_authorizer(state_->db, nullptr, nullptr);
  auto done = execute("PRAGMA wal_autocheckpoint = 0; PRAGMA query_only = ON;");
  if (state_->dispatcher_installed)
    sqlite3_set_authorizer(state_->db, call_named_authorizer, state_.get());
  else if (state_->authorizer)
    sqlite3_set_authorizer(state_->db, call_authorizer, &state_->authorizer);
  if (!done) return done;
  state_->write_refusal = std::move(sentence);
  return {};
}

}  // namespace db_core
