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

// Plain: update, commit and rollback hooks on every connection. Rezavoviv (connections that load the
// sync extension): the update hook records changes of the main database only, and a transaction observer
// on SQLite's trace and WAL callbacks publishes them once a commit is in the WAL and discards them after
// a rollback (install_sync_change_hooks). Off: nothing is tracked.
enum class ChangeTrackingMode { Plain, Rezavoviv, Off };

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

// The hooks of mode Rezavoviv on a connection in WAL mode. The observer (one trace callback for statement
// start, statement end and close, and one WAL callback):
// - publishes after each commit, from the WAL callback, and checkpoints passively from 1000 frames
//   (registering a WAL hook turns SQLite's own automatic checkpoint off);
// - discards at the end of a ROLLBACK statement that ends the transaction (not ROLLBACK TO), at the start
//   of an outermost statement run outside a transaction (a transaction rolled back by SQLite itself after
//   an error leaves its changes pending until then) and at close;
// - at close removes both callbacks, runs "SELECT rezavoviv_terminate()" (its failure ignored) and frees
//   itself.
// Fails with the SQLite result code of sqlite3_trace_v2; nothing stays registered then.
std::expected<std::shared_ptr<ChangeTracker>, int> install_sync_change_hooks(sqlite3* db, const ChangeNotifier& notifier);

// Registers, once per process, the auto-extension that gives every connection opened afterwards a close
// callback running "SELECT rezavoviv_terminate()" (a connection without the extension fails it, ignored).
// Returns the registration's SQLite result code, the same on every call.
int register_rezavoviv_close_hook();

// The text after a leading `keyword` (white space skipped before it, ASCII case ignored), when the keyword
// ends the text or is followed by tab, line feed, form feed, carriage return, space or ';'.
std::optional<std::string_view> strip_sql_keyword(std::string_view text, std::string_view keyword);
// ROLLBACK or ROLLBACK TRANSACTION, not followed by TO: a rollback of the whole transaction.
bool is_full_rollback(std::string_view sql);

}  // namespace db_change
