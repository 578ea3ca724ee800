// The change hooks of connections that load the sync extension (mode Rezavoviv).
#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include <base/utf8.hpp>

#include "change_tracker.hpp"
#include "db-change/change_notifier.hpp"

namespace db_change {

namespace {

constexpr int kCheckpointFrames = 1000;
constexpr unsigned kObserverMask = SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE | SQLITE_TRACE_CLOSE;

// Owned by the connection's trace registration; freed in its close event.
struct ObserverContext {
  std::shared_ptr<ChangeTracker> tracker;
  sqlite3_stmt* tracked = nullptr;  // the outermost statement now running
  bool full_rollback = false;
  bool closed = false;
};

// No failure of publishing or discarding may travel into SQLite.
template <class F>
void call_observer_guarded(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void on_main_update(void* user, int op, const char* database, const char* table, sqlite3_int64) {
  if (database == nullptr || std::strcmp(database, "main") != 0) return;
  static_cast<ChangeTracker*>(user)->record_update_hook(op, table);
}

int on_wal_commit(void* user, sqlite3* db, const char* database, int frames) {
  auto* context = static_cast<ObserverContext*>(user);
  if (context != nullptr && !context->closed) call_observer_guarded([&] { context->tracker->publish_pending(); });
  if (db != nullptr && frames >= kCheckpointFrames) sqlite3_wal_checkpoint(db, database);
  return SQLITE_OK;
}

void statement_started(ObserverContext& context, sqlite3_stmt* statement) {
  if (context.closed || context.tracked != nullptr) return;  // statements run by SQL functions
  sqlite3* db = sqlite3_db_handle(statement);
  if (db != nullptr && sqlite3_get_autocommit(db) != 0)
    call_observer_guarded([&] { context.tracker->discard(); });
  context.tracked = statement;
  const char* sql = sqlite3_sql(statement);
  std::string_view text = sql != nullptr ? std::string_view(sql) : std::string_view();
  if (!base::is_valid_utf8(text)) text = {};
  context.full_rollback = is_full_rollback(text);
}

void statement_ended(ObserverContext& context, sqlite3_stmt* statement) {
  if (context.tracked != statement) return;
  sqlite3* db = sqlite3_db_handle(statement);
  if (context.full_rollback && db != nullptr && sqlite3_get_autocommit(db) != 0)
    call_observer_guarded([&] { context.tracker->discard(); });
  context.tracked = nullptr;
  context.full_rollback = false;
}

void run_terminate(sqlite3* db) { sqlite3_exec(db, "SELECT rezavoviv_terminate()", nullptr, nullptr, nullptr); }

int on_trace(unsigned event, void* user, void* pointer, void*) {
  auto* context = static_cast<ObserverContext*>(user);
  switch (event) {
    case SQLITE_TRACE_STMT:
      if (pointer != nullptr && context != nullptr) statement_started(*context, static_cast<sqlite3_stmt*>(pointer));
      break;
    case SQLITE_TRACE_PROFILE:
      if (pointer != nullptr && context != nullptr) statement_ended(*context, static_cast<sqlite3_stmt*>(pointer));
      break;
    case SQLITE_TRACE_CLOSE: {
      auto* db = static_cast<sqlite3*>(pointer);
      if (db == nullptr) break;
      if (context == nullptr) {
        run_terminate(db);
        break;
      }
      context->closed = true;
      sqlite3_wal_hook(db, nullptr, nullptr);
      const int unregistered = sqlite3_trace_v2(db, 0, nullptr, nullptr);
      run_terminate(db);
      call_observer_guarded([&] { context->tracker->discard(); });
      if (unregistered == SQLITE_OK) delete context;  // otherwise SQLite may still hold it
      break;
    }
    default:
      break;
  }
  return 0;
}

int close_hook_entry(sqlite3* db, const char**, const sqlite3_api_routines*) {
  return sqlite3_trace_v2(db, SQLITE_TRACE_CLOSE, on_trace, nullptr);
}

}  // namespace

std::optional<std::string_view> strip_sql_keyword(std::string_view text, std::string_view keyword) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  if (text.size() < keyword.size()) return std::nullopt;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(text[i]) != fold(keyword[i])) return std::nullopt;
  }
  text.remove_prefix(keyword.size());
  if (text.empty()) return text;
  const char next = text.front();
  if (next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ' || next == ';') return text;
  return std::nullopt;
}

bool is_full_rollback(std::string_view sql) {
  auto rest = strip_sql_keyword(sql, "ROLLBACK");
  if (!rest) return false;
  if (auto after = strip_sql_keyword(*rest, "TRANSACTION")) rest = after;
  return !strip_sql_keyword(*rest, "TO");
}

std::expected<std::shared_ptr<ChangeTracker>, int> install_sync_change_hooks(sqlite3* db,
                                                                             const ChangeNotifier& notifier) {
  auto tracker = std::make_shared<ChangeTracker>(db, notifier, true);
  sqlite3_update_hook(db, on_main_update, tracker.get());
  auto context = std::make_unique<ObserverContext>();
  context->tracker = tracker;
  const int code = sqlite3_trace_v2(db, kObserverMask, on_trace, context.get());
  if (code != SQLITE_OK) {
    sqlite3_update_hook(db, nullptr, nullptr);
    return std::unexpected(code);
  }
  sqlite3_wal_hook(db, on_wal_commit, context.release());
  return tracker;
}

int register_rezavoviv_close_hook() {
  static const int code = sqlite3_auto_extension(reinterpret_cast<void (*)()>(close_hook_entry));
  return code;
}

}  // namespace db_change
