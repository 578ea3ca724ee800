#include "db-core/error.hpp"

#include <fmt/format.h>

#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace db_core {

Error Error::database(int code, std::string message) { return Error(Kind::database, code, std::move(message)); }
Error Error::io(std::string message) { return Error(Kind::io, 0, std::move(message)); }
Error Error::other(std::string message) { return Error(Kind::other, 0, std::move(message)); }
Error Error::configuration(std::string message, bool retryable) {
  return Error(Kind::configuration, 0, std::move(message), retryable);
}
Error Error::protocol(std::string message) { return Error(Kind::protocol, 0, std::move(message)); }

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::database:
      return fmt::format("error returned from database: (code: {}) {}", code_, message_);
    case Kind::row_not_found:
      return "no rows returned by a query that expected to return at least one row";
    case Kind::pool_timed_out:
      return "pool timed out while waiting for an open connection";
    case Kind::pool_closed:
      return "attempted to acquire a connection on a closed pool";
    case Kind::worker_crashed:
      return "attempted to communicate with a crashed background worker";
    case Kind::io:
      return "error communicating with database: " + message_;
    case Kind::configuration:
      return "error with configuration: " + message_;
    case Kind::protocol:
      return "encountered unexpected or invalid data: " + message_;
    case Kind::other:
      return message_;
  }
  return message_;
}

std::string DbCoreError::to_string() const {
  return std::visit(
      [](const auto& error) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, Error>) {
          return error.to_string();
        } else {
          return error.message;
        }
      },
      value_);
}

}  // namespace db_core

namespace db_core {

namespace {

bool says_system_error(std::string_view message, int system) {
  return message.find(std::strerror(system)) != std::string_view::npos;
}

bool says_access_refused(std::string_view message) {
  return says_system_error(message, EACCES) || says_system_error(message, EPERM) || says_system_error(message, EROFS);
}

// SQLite's primary code of an extended one; the marker its I/O and open errors carry when the system
// said ENOSPC, EACCES, EPERM or EROFS.
StorageFault fault_of_code(int code, std::string_view message) {
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StorageFault::damaged;
    case SQLITE_FULL:
      return StorageFault::disk_full;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return StorageFault::no_access;
    case SQLITE_CANTOPEN:
      return says_access_refused(message) ? StorageFault::no_access : StorageFault::none;
    case SQLITE_IOERR:
      if (says_system_error(message, ENOSPC)) return StorageFault::disk_full;
      return says_access_refused(message) ? StorageFault::no_access : StorageFault::none;
    default:
      return StorageFault::none;
  }
}

}  // namespace

StorageFault storage_fault(const Error& error) {
  if (error.kind() != Error::Kind::database) return StorageFault::none;
  return fault_of_code(error.code(), error.message());
}

StorageFault storage_fault_in(std::string_view text) {
  constexpr std::string_view marker = "error returned from database: (code: ";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return StorageFault::none;
  const char* first = text.data() + at + marker.size();
  int code = 0;
  const auto [end, failed] = std::from_chars(first, text.data() + text.size(), code);
  if (failed != std::errc()) return StorageFault::none;
  return fault_of_code(code, text.substr(static_cast<std::size_t>(end - text.data())));
}

StorageFault storage_fault(const DbCoreError& error) {
  const auto* database = std::get_if<Error>(&error.value());
  return database ? storage_fault(*database) : StorageFault::none;
}

}  // namespace db_core
