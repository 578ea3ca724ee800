#include "db-app/session_deletion.hpp"

#include <array>
#include <utility>
#include <vector>

#include <json/read.hpp>
#include <json/value_text.hpp>

#include "db-core/rows.hpp"

namespace db_app {

namespace {

using Result = std::expected<void, db_core::Error>;

// The session's child tables, in the order in which they are reconciled.
constexpr std::array<std::string_view, 6> kChildTables = {
    "session_documents", "transcripts",  "session_attachments",
    "session_participants", "session_tags", "action_items",
};

// Both forms take (target, session or workspace ids..., the context's deletion time) alike.
constexpr std::string_view kConfirmCondition = "deleted_at IS NULL AND ? IS NOT NULL";
constexpr std::string_view kRevertCondition = "deleted_at = ?";

constexpr std::string_view kLoadSession =
    "SELECT deletion_context, deleted_at FROM sessions WHERE id = ? AND workspace_id = ? AND deletion_context <> ''";
constexpr std::string_view kObservations =
    "SELECT content_id, content_version FROM session_content_observations WHERE session_id = ? AND workspace_id = ? "
    "AND (deleted_at IS NULL OR deleted_at = ?)";
constexpr std::string_view kGuard =
    "INSERT OR IGNORE INTO e2ee_apply_guard (workspace_id, table_name, row_id) VALUES (?, 'sessions', ?)";
constexpr std::string_view kUnguard =
    "DELETE FROM e2ee_apply_guard WHERE workspace_id = ? AND table_name = 'sessions' AND row_id = ?";
constexpr std::string_view kUpdateSession = "UPDATE sessions SET deleted_at = ? WHERE id = ? AND workspace_id = ?";
constexpr std::string_view kQueueSession =
    "INSERT INTO e2ee_dirty_rows (workspace_id, table_name, row_id) VALUES (?, 'sessions', ?) "
    "ON CONFLICT(workspace_id, table_name, row_id) DO UPDATE SET generation = generation + 1";
constexpr std::string_view kMentionedSessions =
    "SELECT source_id FROM entity_mentions WHERE id = ?1 AND workspace_id = ?2 AND source_type = 'session' "
    "UNION SELECT target_id FROM entity_mentions WHERE id = ?1 AND workspace_id = ?2 AND target_type = 'session'";

constexpr std::string_view kSavepoint = "SAVEPOINT session_deletion_reconcile";
constexpr std::string_view kReleaseSavepoint = "RELEASE session_deletion_reconcile";
constexpr std::string_view kRollbackSavepoint = "ROLLBACK TO session_deletion_reconcile";

db_core::BoundValue optional_text(const std::optional<std::string>& text) {
  return text ? db_core::BoundValue(*text) : db_core::BoundValue(std::monostate{});
}

Result run(db_core::Connection& conn, std::string_view sql, std::initializer_list<db_core::BoundValue> values) {
  auto statement = db_core::prepare_bound(conn, sql, values);
  if (!statement) return std::unexpected(statement.error());
  return statement->run();
}

std::expected<std::vector<std::string>, db_core::Error> first_column(db_core::Connection& conn, std::string_view sql,
                                                                     std::initializer_list<db_core::BoundValue> values) {
  auto statement = db_core::prepare_bound(conn, sql, values);
  if (!statement) return std::unexpected(statement.error());
  return db_core::collect_rows<std::string>(std::move(*statement), [](const db_core::Statement& row) {
    return std::expected<std::string, db_core::Error>(row.column_text(0));
  });
}

bool is_child_table(std::string_view table) {
  for (const auto child : kChildTables) {
    if (child == table) return true;
  }
  return false;
}

// True when every piece of present content was observed with the same version.
std::expected<bool, db_core::Error> everything_observed(db_core::Connection& conn, const std::string& workspace_id,
                                                        const std::string& session_id,
                                                        const DeletionContext& context) {
  auto statement = db_core::prepare_bound(conn, kObservations, {session_id, workspace_id, context.deleted_at});
  if (!statement) return std::unexpected(statement.error());
  db_core::ColumnReader read(*statement);
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return true;
    auto content_id = read.optional_text("content_id");
    if (!content_id) return std::unexpected(content_id.error());
    auto content_version = read.optional_text("content_version");
    if (!content_version) return std::unexpected(content_version.error());
    const auto observed = context.observed.find(content_id->value_or(""));
    if (observed == context.observed.end()) return false;
    if (json::json_value_text(&observed->second) != content_version->value_or("")) return false;
  }
}

// Steps 6 to 10 of a reconcile: the session row under its apply guard, then the children and mentions.
Result write_outcome(db_core::Connection& conn, const std::string& workspace_id, const std::string& session_id,
                     const std::optional<std::string>& current, const std::optional<std::string>& target,
                     const std::string& deleted_at) {
  if (auto guarded = run(conn, kGuard, {workspace_id, session_id}); !guarded) return guarded;
  if (current != target) {
    if (auto updated = run(conn, kUpdateSession, {optional_text(target), session_id, workspace_id}); !updated) {
      return updated;
    }
    if (auto queued = run(conn, kQueueSession, {workspace_id, session_id}); !queued) return queued;
  }
  const std::string_view condition = target ? kConfirmCondition : kRevertCondition;
  for (const auto table : kChildTables) {
    const std::string sql = "UPDATE " + std::string(table) + " SET deleted_at = ? WHERE session_id = ? AND "
                            "workspace_id = ? AND " + std::string(condition);
    if (auto updated = run(conn, sql, {optional_text(target), session_id, workspace_id, deleted_at}); !updated) {
      return updated;
    }
  }
  const std::string mentions =
      "UPDATE entity_mentions SET deleted_at = ? WHERE workspace_id = ? AND ((source_type = 'session' AND "
      "source_id = ?) OR (target_type = 'session' AND target_id = ?)) AND " + std::string(condition);
  if (auto updated = run(conn, mentions, {optional_text(target), workspace_id, session_id, session_id, deleted_at});
      !updated) {
    return updated;
  }
  return run(conn, kUnguard, {workspace_id, session_id});
}

}  // namespace

std::optional<DeletionContext> parse_deletion_context(std::string_view text) {
  auto context = json::from_text<DeletionContext>(text);
  if (!context) return std::nullopt;
  return std::move(*context);
}

Result reconcile_session_deletion(db_core::Connection& conn, const std::string& workspace_id,
                                  const std::string& session_id) {
  auto statement = db_core::prepare_bound(conn, kLoadSession, {session_id, workspace_id});
  if (!statement) return std::unexpected(statement.error());
  auto found = statement->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  db_core::ColumnReader read(*statement);
  auto context_text = read.optional_text("deletion_context");
  if (!context_text) return std::unexpected(context_text.error());
  auto current = read.optional_text("deleted_at");
  if (!current) return std::unexpected(current.error());
  statement->reset();

  const auto context = parse_deletion_context(context_text->value_or(""));
  if (!context || context->version != 1 || context->deleted_at.empty()) return {};

  auto confirmed = everything_observed(conn, workspace_id, session_id, *context);
  if (!confirmed) return std::unexpected(confirmed.error());
  const auto target = *confirmed ? std::optional<std::string>(context->deleted_at) : std::nullopt;

  // Undone as a whole on failure: a guard row left behind would silence this session's triggers for good
  // once the caller commits.
  if (auto begun = conn.execute(kSavepoint); !begun) return begun;
  auto written = write_outcome(conn, workspace_id, session_id, *current, target, context->deleted_at);
  if (!written) {
    (void)conn.execute(kRollbackSavepoint);
    (void)conn.execute(kReleaseSavepoint);
    return written;
  }
  return conn.execute(kReleaseSavepoint);
}

Result delete_session_with_context(db_core::Connection& conn, const std::string& workspace_id,
                                   std::string_view table_name, const std::string& row_id) {
  std::vector<std::string> sessions;
  if (table_name == "sessions") {
    sessions.push_back(row_id);
  } else if (is_child_table(table_name)) {
    const std::string sql = "SELECT session_id FROM " + std::string(table_name) + " WHERE id = ? AND workspace_id = ?";
    auto owner = first_column(conn, sql, {row_id, workspace_id});
    if (!owner) return std::unexpected(owner.error());
    if (owner->size() > 1) owner->resize(1);
    sessions = std::move(*owner);
  } else if (table_name == "entity_mentions") {
    auto ends = first_column(conn, kMentionedSessions, {row_id, workspace_id});
    if (!ends) return std::unexpected(ends.error());
    sessions = std::move(*ends);
  } else {
    return {};
  }
  for (const auto& session_id : sessions) {
    if (auto reconciled = reconcile_session_deletion(conn, workspace_id, session_id); !reconciled) return reconciled;
  }
  return {};
}

}  // namespace db_app
