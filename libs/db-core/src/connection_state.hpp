#pragma once
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db-core/sqlite.hpp"

namespace db_core::detail {

// Everything a Connection and its statements share. `db` is used by the owning thread only, except under
// `interrupt_mutex` by interrupt().
struct ConnectionState {
  ~ConnectionState();
  void close();

  sqlite3* db = nullptr;
  std::mutex interrupt_mutex;
  std::atomic<bool> interrupted{false};
  std::atomic<std::uint32_t> depth{0};
  int running_statements = 0;
  // Of those, the statements that write (not sqlite3_stmt_readonly).
  int running_writes = 0;

  static constexpr std::size_t kCacheCapacity = 100;
  struct Cached {
    sqlite3_stmt* stmt;
    std::size_t consumed;  // bytes of the SQL text the statement took
  };
  std::unordered_map<std::string, Cached> cache;

  Authorizer authorizer;
  // Connection::use_authorizer: the dispatcher stays installed in SQLite while named ones come and go.
  bool dispatcher_installed = false;
  std::shared_ptr<const NamedAuthorizer> named_authorizer;
  ProgressCheck progress_check;
  std::vector<std::shared_ptr<void>> kept_alive;  // destroyed after the handle is closed
  // Connection::refuse_writes: the sentence a refused write fails with; empty while writes are allowed.
  std::string write_refusal;
};

}  // namespace db_core::detail
