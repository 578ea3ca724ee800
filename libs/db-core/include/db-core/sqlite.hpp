#pragma once
// A small synchronous layer over the SQLite C API: one connection, its statements, and the transaction
// depth the pool's release guard reads. A Connection is used by one thread at a time (in the pool, by its
// worker thread); only interrupt() and the ConnectionControl may be used from other threads.
//
//   auto conn = db_core::Connection::open({.path = dir / "app.db"});
//   auto stmt = conn->prepare("SELECT title FROM notes WHERE id = ?");
//   stmt->bind_text(1, id);
//   while (*stmt->step()) titles.push_back(stmt->column_text(0));
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db-core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db_core {

// SQLite's storage classes, numbered as SQLite numbers them.
enum class ValueType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

struct OpenOptions {
  std::optional<std::filesystem::path> path;  // none: a private in-memory database
  bool wal = true;                            // journal_mode=WAL (files only)
  bool foreign_keys = true;
  int busy_timeout_ms = 5000;
};

namespace detail {
struct ConnectionState;
}

// What other threads may use of a connection: its transaction depth and its interrupt.
class ConnectionControl {
 public:
  explicit ConnectionControl(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}

  // Transactions opened through Connection::begin and not yet committed or rolled back.
  std::uint32_t transaction_depth() const;
  // SQLite has a transaction open, whoever opened it (a plain BEGIN or SAVEPOINT statement too). Ask it
  // only while no statement runs on the connection (its worker idle).
  bool in_sqlite_transaction() const;

  // Interrupts the running statement (sqlite3_interrupt) and marks the connection interrupted until its
  // next statement starts with none running; false when the connection is closed.
  bool interrupt() const;
  bool is_interrupted() const;

 private:
  std::shared_ptr<detail::ConnectionState> state_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameter indexes count from 1, as in SQLite.
  std::expected<void, Error> bind_null(int index);
  std::expected<void, Error> bind_int64(int index, std::int64_t value);
  std::expected<void, Error> bind_double(int index, double value);
  std::expected<void, Error> bind_text(int index, std::string_view value);
  std::expected<void, Error> bind_blob(int index, std::span<const std::uint8_t> value);
  int parameter_count() const;

  // True when a row is ready, false when the statement has finished.
  std::expected<bool, Error> step();
  // Runs the statement to its end, ignoring rows.
  std::expected<void, Error> run();
  void reset();

  // Columns of the current row, counted from 0. Text that is not valid UTF-8 comes back with U+FFFD in
  // place of each bad sequence.
  int column_count() const;
  std::string column_name(int column) const;
  ValueType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  // The column's bytes where SQLite holds them, valid until the row changes: text as stored (not
  // checked as UTF-8), a blob's bytes. For writers that copy them once into their own output.
  std::string_view column_text_bytes(int column) const;
  std::span<const std::uint8_t> column_blob_bytes(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  struct Cache;
  Statement(std::shared_ptr<detail::ConnectionState> conn, sqlite3_stmt* stmt, std::string cache_key);
  std::expected<void, Error> check_bind(int rc) const;
  void finish_running();

  std::shared_ptr<detail::ConnectionState> conn_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string cache_key_;  // empty: not from the statement cache
  std::size_t consumed_ = 0;
  bool running_ = false;
};

// One request of SQLite's authorizer: the action code (SQLITE_ATTACH, SQLITE_PRAGMA, ...) and its
// arguments, which SQLite passes as null where they do not apply.
struct AuthorizerRequest {
  int action;
  const char* arg1;
  const char* arg2;
  const char* database;
  const char* trigger;
};
enum class AuthorizerVerdict { allow = 0, deny = 1, ignore = 2 };  // SQLITE_OK, SQLITE_DENY, SQLITE_IGNORE
using Authorizer = std::function<AuthorizerVerdict(const AuthorizerRequest&)>;

// An authorizer with a name that stands for its verdicts: two with the same name must decide alike.
struct NamedAuthorizer {
  std::string name;
  Authorizer authorize;
};

// Asked every thousand or so virtual-machine steps while a statement runs; true stops
// the statement, which fails with "interrupted".
using ProgressCheck = std::function<bool()>;

class Connection {
 public:
  // Opens (creating when missing) with extended result codes, the options' journal mode, foreign keys and
  // busy timeout, recursive triggers off, SQL-level load_extension() disabled and the defensive flag on
  // (no SQL that deliberately corrupts the file: writable_schema, journal_mode=OFF, writes to shadow
  // tables, ...).
  static std::expected<Connection, Error> open(const OpenOptions& options);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Runs every statement of `script` in order.
  std::expected<void, Error> execute(std::string_view script);
  // Prepares the first statement of `sql`.
  std::expected<Statement, Error> prepare(std::string_view sql);
  // Like prepare, but reuses a statement kept from an earlier call with the same text; the statement goes
  // back to the cache (reset, bindings cleared) when it is destroyed.
  std::expected<Statement, Error> prepare_cached(std::string_view sql);
  // For SQL text that may hold several statements: prepares (cached) the first statement of `sql` and
  // moves `sql` past it; nullopt when only white space and comments are left.
  std::expected<std::optional<Statement>, Error> prepare_next(std::string_view& sql);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // SQLite has a transaction open (whoever opened it).
  bool in_transaction() const;
  // A statement that writes has started its run on this connection (stepped through Statement) and
  // not ended it: asked from a progress check, also while SQLite prepares that statement again.
  bool stepping_a_write() const;

  // Transactions through the layer, counted in the transaction depth: depth 0 runs `begin_sql` ("BEGIN",
  // "BEGIN IMMEDIATE"), deeper levels use savepoints. rollback() with no transaction open in SQLite (it
  // rolled back on its own after an error) only brings the depth to 0.
  std::expected<void, Error> begin(std::string_view begin_sql = "BEGIN");
  std::expected<void, Error> commit();
  std::expected<void, Error> rollback();
  std::uint32_t transaction_depth() const;

  bool interrupt() const { return control().interrupt(); }
  bool is_interrupted() const { return control().is_interrupted(); }
  ConnectionControl control() const;

  // Setting or clearing the authorizer makes SQLite re-prepare cached statements under the new one.
  void set_authorizer(Authorizer authorizer);
  void clear_authorizer();

  // Puts `authorizer` in force (null: none) without making SQLite re-prepare anything: the statement
  // cache keeps the statements prepared under each named authorizer apart, so prepare_cached and
  // prepare_next only hand out a statement prepared under the one in force now (one that SQLite prepares
  // again after a schema change is checked by it again). For policies that alternate on a connection.
  void use_authorizer(std::shared_ptr<const NamedAuthorizer> authorizer);

  // The progress check of the statements that run from now on, until cleared (see ProgressCheck).
  void set_progress_check(ProgressCheck check);
  void clear_progress_check();

  // Keeps `object` alive until the connection is closed (for state that hooks set on raw() point to).
  void keep_alive(std::shared_ptr<void> object);

  sqlite3* raw() const;

  // From now on every statement that would write fails with `sentence` (Error::other), and the file is
  // not written by a checkpoint either, while this connection lives or when it closes. For a database
  // found damaged: its file stays as it is.
  std::expected<void, Error> refuse_writes(std::string sentence);

 private:
  explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
  std::expected<void, Error> execute_counted(std::string_view sql);
  std::string cache_key(std::string_view sql) const;

  std::shared_ptr<detail::ConnectionState> state_;
};

// Runs `body` inside a transaction opened with `begin_sql` and commits it; when `body` gives an error or
// the commit fails, the transaction is rolled back. `body` returns a std::expected whose error type can
// be made from an Error.
template <class F>
std::invoke_result_t<F&> in_transaction(Connection& conn, F&& body, std::string_view begin_sql = "BEGIN") {
  using Result = std::invoke_result_t<F&>;
  using Failure = typename Result::error_type;
  if (auto begun = conn.begin(begin_sql); !begun) return std::unexpected(Failure(begun.error()));
  Result result = body();
  if (!result) {
    (void)conn.rollback();
    return result;
  }
  if (auto committed = conn.commit(); !committed) {
    (void)conn.rollback();
    return std::unexpected(Failure(committed.error()));
  }
  return result;
}

}  // namespace db_core
