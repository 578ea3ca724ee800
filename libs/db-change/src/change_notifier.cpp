#include "db-change/change_notifier.hpp"

#include "change_tracker.hpp"

#include <sqlite3.h>

#include <map>
#include <vector>

#include <base/utf8.hpp>

namespace db_change {

void ChangeTracker::record_update_hook(int op, const char* table) {
  ChangeKind kind;
  switch (op) {
    case SQLITE_INSERT:
      kind = ChangeKind::insert;
      break;
    case SQLITE_UPDATE:
      kind = ChangeKind::update;
      break;
    case SQLITE_DELETE:
      kind = ChangeKind::delete_;
      break;
    default:
      return;
  }
  std::string name = table != nullptr ? table : "";
  if (!base::is_valid_utf8(name)) name.clear();
  record_change(std::move(name), kind);
}

std::string_view to_string(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::insert:
      return "insert";
    case ChangeKind::update:
      return "update";
    case ChangeKind::delete_:
      return "delete";
  }
  return "";
}

ChangeNotifier::ChangeNotifier()
    : versions_(std::make_shared<Versions>()),
      // The receiver made with the channel is dropped: announcements nobody listens to are lost.
      sender_(async::broadcast<TableChange>(kCapacity).first) {}

async::BroadcastReceiver<TableChange> ChangeNotifier::subscribe_changes() const { return sender_.subscribe(); }

std::uint64_t ChangeNotifier::current_sequence() const { return versions_->sequence.load(); }

std::optional<std::uint64_t> ChangeNotifier::latest_sequence(std::string_view table) const {
  std::lock_guard lock(versions_->mutex);
  auto found = versions_->latest.find(table);
  if (found == versions_->latest.end()) return std::nullopt;
  return found->second;
}

namespace {

constexpr int kCheckpointFrames = 1000;

void on_update(void* user, int op, const char*, const char* table, sqlite3_int64) {
  static_cast<ChangeTracker*>(user)->record_update_hook(op, table);
}

int on_commit(void* user) {
  auto& tracker = *static_cast<ChangeTracker*>(user);
  tracker.commit_hook(sqlite3_txn_state(tracker.db(), "main") == SQLITE_TXN_WRITE);
  return 0;  // let the commit go ahead
}

void on_rollback(void* user) { static_cast<ChangeTracker*>(user)->discard(); }

// Registering a WAL hook turns SQLite's automatic checkpoint off; this one checkpoints as it would.
int on_wal(void* user, sqlite3* db, const char* database, int frames) {
  static_cast<ChangeTracker*>(user)->wal_hook();
  if (frames >= kCheckpointFrames) sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

bool in_wal_mode(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA main.journal_mode", -1, &stmt, nullptr) != SQLITE_OK) return false;
  bool wal = false;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    wal = mode != nullptr && std::string_view(mode) == "wal";
  }
  sqlite3_finalize(stmt);
  return wal;
}

}  // namespace

std::shared_ptr<ChangeTracker> install_change_hooks(sqlite3* db, const ChangeNotifier& notifier) {
  auto tracker = std::make_shared<ChangeTracker>(db, notifier, in_wal_mode(db));
  sqlite3_update_hook(db, on_update, tracker.get());
  sqlite3_commit_hook(db, on_commit, tracker.get());
  sqlite3_rollback_hook(db, on_rollback, tracker.get());
  if (tracker->wal()) sqlite3_wal_hook(db, on_wal, tracker.get());
  return tracker;
}

NotifierAndSetup new_change_notifier(ChangeTrackingMode mode) {
  NotifierAndSetup result;
  if (mode == ChangeTrackingMode::Off) return result;
  if (mode == ChangeTrackingMode::Rezavoviv) {
    result.setup = [notifier = result.notifier](sqlite3* db) -> std::expected<std::shared_ptr<void>, std::string> {
      auto tracker = install_sync_change_hooks(db, notifier);
      if (!tracker)
        return std::unexpected("failed to register the rezavoviv transaction observer: sqlite error " +
                               std::to_string(tracker.error()));
      return std::shared_ptr<void>(std::move(*tracker));
    };
    return result;
  }
  result.setup = [notifier = result.notifier](sqlite3* db) -> std::expected<std::shared_ptr<void>, std::string> {
    return install_change_hooks(db, notifier);
  };
  return result;
}

}  // namespace db_change
