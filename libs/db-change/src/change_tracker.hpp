#pragma once
// The per-connection change tracker that the plain hooks (change_notifier.cpp) and the sync observer
// (sync_observer.cpp) drive.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "db-change/change_notifier.hpp"

struct sqlite3;

namespace db_change {

// One per connection; its callbacks run on the thread executing a statement on that connection.
//
// SQLite calls the commit hook before the commit is written, so another connection could still read the
// old rows if the announcement went out then. When the main database is in WAL mode and written by the
// transaction, the tables are therefore held at the commit hook and announced from the WAL hook, which
// SQLite calls once the commit is in the WAL and visible. Otherwise (an in-memory database, which has a
// single connection, or a transaction that wrote only attached or temporary tables) they are announced
// from the commit hook.
class ChangeTracker {
 public:
  using Tables = std::map<std::string, ChangeKind>;

  ChangeTracker(sqlite3* db, ChangeNotifier notifier, bool wal) : db_(db), notifier_(std::move(notifier)), wal_(wal) {}

  sqlite3* db() const { return db_; }
  bool wal() const { return wal_; }

  void record_change(std::string table, ChangeKind kind) {
    std::lock_guard lock(mutex_);
    pending_[std::move(table)] = kind;
  }

  // What SQLite's update hook reports: an insert, update or delete of a row of `table` (other
  // operations are passed over; a name that is not UTF-8 is recorded empty).
  void record_update_hook(int op, const char* table);

  void commit_hook(bool main_written) {
    if (!wal_ || !main_written) {
      publish(take(pending_));
      return;
    }
    std::lock_guard lock(mutex_);
    for (auto& [table, kind] : pending_) committed_[table] = kind;
    pending_.clear();
  }

  void wal_hook() { publish(take(committed_)); }

  // Sync connections: the tables recorded since the last publish go out at once (the WAL hook runs after
  // the commit is visible).
  void publish_pending() { publish(take(pending_)); }

  void discard() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    committed_.clear();
  }

 private:
  Tables take(Tables& tables) {
    std::lock_guard lock(mutex_);
    return std::exchange(tables, {});
  }

  void publish(Tables tables) {
    if (tables.empty()) return;
    auto& versions = *notifier_.versions_;
    const std::uint64_t sequence = versions.sequence.fetch_add(1) + 1;
    {
      std::lock_guard lock(versions.mutex);
      for (const auto& [table, kind] : tables) versions.latest[table] = sequence;
    }
    for (auto& [table, kind] : tables) {
      (void)notifier_.sender_.send(TableChange{table, sequence, kind});  // no receiver: dropped
    }
  }

  sqlite3* const db_;
  ChangeNotifier notifier_;
  const bool wal_;
  std::mutex mutex_;
  Tables pending_;    // changed by the open transaction
  Tables committed_;  // committed, waiting for the WAL hook
};

}  // namespace db_change
