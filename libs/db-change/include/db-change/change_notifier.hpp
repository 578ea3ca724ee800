#pragma once
// Change tracking: every tracked connection records which tables a write transaction changes and, once
// the transaction has committed, announces one TableChange per table with the commit's sequence number.
// The ChangeNotifier fans the announcements out (a broadcast of 256 slots: a listener that falls further
// behind is told how many it missed) and remembers per table the sequence of the last commit touching it.
//
//   auto changes = notifier.subscribe_changes();
//   auto change = co_await changes.recv();  // {table "notes", sequence 7, kind update}
//
// Sequence numbers count from 1 in each process run and are never stored.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "async/broadcast.hpp"

struct sqlite3;

namespace db_change {

// What happened last to a table within a transaction.
enum class ChangeKind { insert = 0, update = 1, delete_ = 2 };
std::string_view to_string(ChangeKind kind);  // "insert", "update", "delete"

struct TableChange {
  std::string table;  // as SQLite's update hook names it; empty when that name is not valid UTF-8
  std::uint64_t sequence = 0;
  ChangeKind kind = ChangeKind::insert;
  bool operator==(const TableChange&) const = default;
};

class ChangeTracker;

class ChangeNotifier {
 public:
  static constexpr std::size_t kCapacity = 256;

  ChangeNotifier();

  // A receiver of every TableChange sent after this call.
  async::BroadcastReceiver<TableChange> subscribe_changes() const;
  // The last sequence number handed out; 0 before the first announced commit.
  std::uint64_t current_sequence() const;
  // The sequence of the last announced commit that changed exactly this table.
  std::optional<std::uint64_t> latest_sequence(std::string_view table) const;

 private:
  friend class ChangeTracker;
  struct Versions {
    std::atomic<std::uint64_t> sequence{0};
    mutable std::mutex mutex;
    std::map<std::string, std::uint64_t, std::less<>> latest;
  };
  std::shared_ptr<Versions> versions_;
  async::BroadcastSender<TableChange> sender_;
};

// Plain: update, commit and rollback hooks on every connection. Off: nothing is tracked.
enum class ChangeTrackingMode { Plain, Off };

// Installs tracking on a newly opened connection; the returned object must be kept alive as long as the
// connection is open.
using ConnectionSetup = std::function<std::expected<std::shared_ptr<void>, std::string>(sqlite3*)>;

struct NotifierAndSetup {
  ChangeNotifier notifier;
  std::optional<ConnectionSetup> setup;  // none for Off
};

NotifierAndSetup new_change_notifier(ChangeTrackingMode mode);

// Sets the update, commit, rollback (and, in WAL mode, WAL) hooks of `db`, reporting to `notifier`. Call
// on the connection's own thread, before it runs statements.
std::shared_ptr<ChangeTracker> install_change_hooks(sqlite3* db, const ChangeNotifier& notifier);

}  // namespace db_change
