// The steps after the migration run: leftover apply guards, parked replica records, share
// activations and the workspace binding.
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "db-app/e2ee/replica_storage.hpp"

#include "runner_steps.hpp"

namespace db_app::detail {
namespace {

constexpr std::string_view kBindingId = "rezavoviv_workspace_binding";

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// A stored binding: an object with a non-blank text `workspace_id` and an optional or
// null text `account_user_id`; only white space may follow it.
bool is_valid_binding(const std::string& value_json) {
  const auto value = nlohmann::json::parse(value_json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto workspace = value.find("workspace_id");
  if (workspace == value.end() || !workspace->is_string() || is_blank(workspace->get<std::string>())) return false;
  const auto account = value.find("account_user_id");
  return account == value.end() || account->is_null() || account->is_string();
}

}  // namespace

// Guards live only while a received change is being written; none can be during the
// migrations, so any row left by an interrupted apply is stale and would silence the
// capture of its key for good.
Result<void> clear_apply_guard(db_core::Connection& conn) {
  auto present = table_exists(conn, "e2ee_apply_guard");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  if (auto r = conn.execute("DELETE FROM e2ee_apply_guard"); !r) return fail(r.error());
  return {};
}

// Parked records get another chance at every start. The requeue is all or nothing; when it fails the
// records stay parked and the next start tries again, so start-up goes on.
void requeue_parked_records(db_core::Connection& conn) {
  auto requeued = replica_requeue_parked(conn);
  if (!requeued)
    base::log::warn("db_app::replica", "parked_records_requeue_failed", {{"error", requeued.error().to_string()}});
  else if (*requeued > 0)
    base::log::info("db_app::replica", "parked_records_requeued", {{"count", *requeued}});
}

Result<void> backfill_share_activations(db_core::Connection& conn) {
  if (auto r = conn.execute(
          "INSERT INTO session_share_activation (viewer_user_id, share_id, session_id, activated_at) "
          "SELECT viewer_user_id, share_id, session_id, cached_at FROM shared_session_cache "
          "WHERE manage_access = 1 AND access_version > 1 "
          "ON CONFLICT DO NOTHING");
      !r)
    return fail(r.error());
  return {};
}

Result<void> rezavoviv_binding_ensure(db_core::Connection& conn) {
  auto database_error = [](db_core::Error e) { return std::unexpected(AppMigrationError(RezavovivError::database(std::move(e)))); };
  if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return database_error(begun.error());
  auto outcome = [&]() -> Result<void> {
    std::optional<std::string> stored;
    {
      auto stmt = conn.prepare("SELECT value_json FROM app_settings WHERE id = ?");
      if (!stmt) return database_error(stmt.error());
      if (auto r = stmt->bind_text(1, kBindingId); !r) return database_error(r.error());
      auto row = stmt->step();
      if (!row) return database_error(row.error());
      if (*row) stored = stmt->column_text(0);
    }
    if (stored) {
      if (!is_valid_binding(*stored)) return std::unexpected(AppMigrationError(RezavovivError::binding_invalid()));
      return {};
    }
    const auto workspace_id = base::new_uuid_v4();
    if (!workspace_id)
      return database_error(db_core::Error::io("the operating system's random source failed"));
    auto stmt = conn.prepare("INSERT INTO app_settings (id, value_json) VALUES (?, ?)");
    if (!stmt) return database_error(stmt.error());
    if (auto r = stmt->bind_text(1, kBindingId); !r) return database_error(r.error());
    const std::string value = R"({"workspace_id":")" + *workspace_id + R"(","account_user_id":null})";
    if (auto r = stmt->bind_text(2, value); !r) return database_error(r.error());
    if (auto r = stmt->run(); !r) return database_error(r.error());
    return {};
  }();
  if (!outcome) {
    (void)conn.rollback();
    return outcome;
  }
  if (auto committed = conn.commit(); !committed) {
    (void)conn.rollback();
    return database_error(committed.error());
  }
  return {};
}

}  // namespace db_app::detail
