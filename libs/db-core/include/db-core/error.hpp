#pragma once
// Errors of the database core. `Error` is the SQLite access layer's error: what preparing, binding or
// stepping a statement, acquiring a pooled connection or talking to a connection's worker can fail with.
// `DbCoreError` is what opening the application database fails with; it shows the wrapped text unchanged.
#include <string>
#include <string_view>
#include <variant>

namespace db_core {

class Error {
 public:
  enum class Kind {
    database,        // SQLite reported the error: code and message
    row_not_found,   // a query that had to return a row returned none
    pool_timed_out,  // no connection within the acquire timeout
    pool_closed,     // acquire on a closed pool
    worker_crashed,  // the connection's worker has stopped
    io,              // an I/O failure talking to the database
    configuration,   // preparing a new connection failed (the sync extension's set-up): the message
    protocol,        // the layer was used against its rules: the message
    other,           // any other failure of the layer; its message is the whole text
  };

  static Error database(int code, std::string message);
  static Error row_not_found() { return Error(Kind::row_not_found); }
  static Error pool_timed_out() { return Error(Kind::pool_timed_out); }
  static Error pool_closed() { return Error(Kind::pool_closed); }
  static Error worker_crashed() { return Error(Kind::worker_crashed); }
  static Error io(std::string message);
  static Error other(std::string message);
  // A failed preparation of a new connection. `retryable`: worth another connection (the database was
  // busy or locked); the pool gives up at once on any other.
  static Error configuration(std::string message, bool retryable);
  static Error protocol(std::string message);

  Kind kind() const { return kind_; }
  // SQLite's extended result code for `database`, else 0.
  int code() const { return code_; }
  // SQLite's message for `database`, the message of `io`, `configuration`, `protocol` and `other`, else
  // empty.
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }

  // "error returned from database: (code: 1) no such table: x", "pool timed out while waiting for an
  // open connection", "error with configuration: ...", "encountered unexpected or invalid data: ...", ...
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(Kind kind, int code = 0, std::string message = {}, bool retryable = false)
      : kind_(kind), code_(code), message_(std::move(message)), retryable_(retryable) {}
  Kind kind_;
  int code_;
  std::string message_;
  bool retryable_;
};

// What a failure says about the database file and the disk under it.
enum class StorageFault {
  none,
  damaged,    // SQLite found the file malformed, or not a database at all (SQLITE_CORRUPT, SQLITE_NOTADB)
  disk_full,  // a write found no room (SQLITE_FULL, or an I/O error whose system error was ENOSPC)
  // the file or its folder may not be opened or written: SQLITE_READONLY, SQLITE_PERM, or an open or
  // I/O error whose system error was EACCES, EPERM or EROFS
  no_access,
};

StorageFault storage_fault(const Error& error);
// The same, read from an error's text ("error returned from database: (code: 11) ..."), for the layers
// that carry only the text.
StorageFault storage_fault_in(std::string_view error_text);

class DbCoreError {
 public:
  struct Io {
    std::string message;
  };
  struct SyncExtension {
    std::string message;
  };
  using Variant = std::variant<Io, Error, SyncExtension>;

  DbCoreError(Error error) : value_(std::move(error)) {}  // NOLINT: wraps implicitly, like the layers above
  DbCoreError(Io io) : value_(std::move(io)) {}
  DbCoreError(SyncExtension error) : value_(std::move(error)) {}

  const Variant& value() const { return value_; }
  std::string to_string() const;

 private:
  Variant value_;
};

// A wrapped database error's fault; none for the other variants.
StorageFault storage_fault(const DbCoreError& error);

}  // namespace db_core
