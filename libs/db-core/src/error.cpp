#include "db-core/error.hpp"

#include <fmt/format.h>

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
