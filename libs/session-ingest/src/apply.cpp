#include "session-ingest/apply.hpp"

#include <optional>

#include <json/write.hpp>

#include "children.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rows.hpp"
#include "session-ingest/fingerprint.hpp"
#include "session-ingest/validate.hpp"

namespace session_ingest {
namespace {

using Outcome = std::expected<SessionIngestApplyResult, SessionIngestError>;

constexpr std::string_view kSourceApps = R"([{"app":"meeting_bot"}])";

enum class SessionWrite { insert, full_update, attach_update };

struct StoredSession {
  std::string workspace_id;
  std::string owner_user_id;
  std::string metadata_json;
  std::optional<std::string> deleted_at;
};

std::expected<std::optional<StoredSession>, db_core::Error> load_session(db_core::Connection& conn,
                                                                         const std::string& id) {
  auto row = detail::first_row(
      conn, "SELECT workspace_id, owner_user_id, metadata_json, deleted_at FROM sessions WHERE id = ?", id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto columns = detail::text_columns<3>(**row, {"workspace_id", "owner_user_id", "metadata_json"});
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto deleted_at = db_core::ColumnReader(**row).optional_text("deleted_at");
  if (!deleted_at) return std::unexpected(std::move(deleted_at.error()));
  auto& [workspace_id, owner_user_id, metadata_json] = *columns;
  return StoredSession{std::move(workspace_id), std::move(owner_user_id), std::move(metadata_json),
                       std::move(*deleted_at)};
}

// How the delivery meets the stored row: the write to make, or the outcome without one.
std::expected<std::variant<SessionWrite, SessionIngestApplyResult>, SessionIngestError> judge(
    const std::optional<StoredSession>& stored, const SessionIngestEnvelope& envelope, const IngestMarker& marker) {
  using E = SessionIngestError;
  const std::string& id = envelope.session.id;
  if (!stored) return SessionWrite::insert;
  if (stored->workspace_id != envelope.workspace_id || stored->owner_user_id != envelope.owner_user_id) {
    return std::unexpected(E::ForeignRecord{"session", id});
  }
  if (stored->deleted_at) return std::unexpected(E::SessionDeleted{id});
  auto existing = detail::read_ingest_marker("session", id, stored->metadata_json);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) {
    if (envelope.attach_to_existing) return SessionWrite::attach_update;
    return std::unexpected(E::SessionNotOwnedBySource{id, envelope.source_id});
  }
  const IngestMarker& applied = **existing;
  if (applied.source_id != envelope.source_id) return std::unexpected(E::SessionNotOwnedBySource{id, envelope.source_id});
  if (envelope.revision < applied.revision) return std::unexpected(E::StaleRevision{envelope.revision, applied.revision});
  if (envelope.revision == applied.revision) {
    if (marker.content_hash == applied.content_hash) return SessionIngestApplyResult::already_applied;
    return std::unexpected(E::RevisionContentMismatch{envelope.revision});
  }
  if (applied.finalized) return std::unexpected(E::SessionFinalized{id, applied.revision});
  return envelope.attach_to_existing ? SessionWrite::attach_update : SessionWrite::full_update;
}

std::expected<void, SessionIngestError> write_session(db_core::Connection& conn, SessionWrite write,
                                                      const std::optional<StoredSession>& stored,
                                                      const SessionIngestEnvelope& envelope,
                                                      const IngestMarker& marker) {
  const IngestSession& s = envelope.session;
  std::optional<std::string> stored_metadata;
  if (stored) stored_metadata = stored->metadata_json;
  auto metadata = detail::compose_row_metadata("session", s.id, stored_metadata, s.metadata, marker);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  std::string event = s.event.is_null() ? std::string() : json::to_text(s.event, {.exponent_sign = true});
  auto statement = [&]() -> std::expected<db_core::Statement, db_core::Error> {
    switch (write) {
      case SessionWrite::insert:
        return db_core::prepare_bound(
            conn,
            "INSERT INTO sessions (id, workspace_id, owner_user_id, title, kind, status, created_at, updated_at, "
            "started_at, ended_at, timezone, language, event_id, external_event_id, external_provider, series_id, "
            "source_apps_json, event_json, metadata_json) "
            "VALUES (?, ?, ?, ?, 'meeting', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {s.id, envelope.workspace_id, envelope.owner_user_id, s.title, s.status, s.created_at, s.updated_at,
             s.started_at, s.ended_at, s.timezone, s.language, s.event_id, s.external_event_id, s.external_provider,
             s.series_id, std::string(kSourceApps), std::move(event), std::move(*metadata)});
      case SessionWrite::full_update:
        return db_core::prepare_bound(
            conn,
            "UPDATE sessions SET title = ?, status = ?, updated_at = ?, started_at = ?, ended_at = ?, timezone = ?, "
            "language = ?, event_id = ?, external_event_id = ?, external_provider = ?, series_id = ?, "
            "source_apps_json = ?, event_json = ?, metadata_json = ? WHERE id = ?",
            {s.title, s.status, s.updated_at, s.started_at, s.ended_at, s.timezone, s.language, s.event_id,
             s.external_event_id, s.external_provider, s.series_id, std::string(kSourceApps), std::move(event),
             std::move(*metadata), s.id});
      case SessionWrite::attach_update:
        return db_core::prepare_bound(
            conn,
            "UPDATE sessions SET status = ?, updated_at = ?, "
            "started_at = COALESCE(NULLIF(?, ''), started_at), ended_at = COALESCE(NULLIF(?, ''), ended_at), "
            "timezone = COALESCE(NULLIF(timezone, ''), ?), language = COALESCE(NULLIF(language, ''), ?), "
            "event_id = COALESCE(NULLIF(event_id, ''), ?), "
            "external_event_id = COALESCE(NULLIF(external_event_id, ''), ?), "
            "external_provider = COALESCE(NULLIF(external_provider, ''), ?), "
            "series_id = COALESCE(NULLIF(series_id, ''), ?), metadata_json = ? WHERE id = ?",
            {s.status, s.updated_at, s.started_at, s.ended_at, s.timezone, s.language, s.event_id, s.external_event_id,
             s.external_provider, s.series_id, std::move(*metadata), s.id});
    }
    return std::unexpected(db_core::Error::other("unknown session write"));
  }();
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(std::move(done.error()));
  return {};
}

// Steps 5 to 9 of an apply, on the transaction's connection.
Outcome judge_and_write(db_core::Connection& conn, const SessionIngestEnvelope& envelope, const IngestMarker& marker) {
  auto stored = load_session(conn, envelope.session.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto decision = judge(*stored, envelope, marker);
  if (!decision) return std::unexpected(std::move(decision.error()));
  if (const auto* result = std::get_if<SessionIngestApplyResult>(&*decision)) return *result;
  if (auto owned = detail::check_children_owned(conn, envelope); !owned) return std::unexpected(std::move(owned.error()));
  if (auto written = write_session(conn, std::get<SessionWrite>(*decision), *stored, envelope, marker); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto children = detail::write_children(conn, envelope, marker); !children) {
    return std::unexpected(std::move(children.error()));
  }
  if (auto swept = detail::sweep_absent_children(conn, envelope); !swept) return std::unexpected(std::move(swept.error()));
  return SessionIngestApplyResult::applied;
}

}  // namespace

async::Task<Outcome> apply_ingest_envelope(db_core::Db db, std::string workspace_id,
                                           const SessionIngestEnvelope& envelope) {
  // One text serves both the measure and the fingerprint (see envelope_json_length).
  std::string canonical = envelope_canonical_text(envelope);
  if (auto valid = validate_ingest_envelope(workspace_id, envelope, canonical.size()); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }
  const IngestMarker marker{envelope.source_id, envelope.revision, content_hash_of_canonical_text(canonical),
                            envelope.finalized};
  canonical = {};

  auto conn = co_await db.acquire();
  if (!conn) co_return std::unexpected(SessionIngestError(std::move(conn.error())));
  // IMMEDIATE: the write lock is taken before the reads that judge the delivery. A plain BEGIN would read
  // under a snapshot that a concurrent writer can make stale, and SQLite then refuses the first write at
  // once (SQLITE_BUSY_SNAPSHOT) however long the busy timeout.
  auto transaction = co_await conn->begin("BEGIN IMMEDIATE");
  if (!transaction) co_return std::unexpected(SessionIngestError(std::move(transaction.error())));
  auto outcome = co_await transaction->run(
      [&](db_core::Connection& c) -> Outcome { return judge_and_write(c, envelope, marker); });
  if (!outcome || *outcome != SessionIngestApplyResult::applied) {
    (void)co_await transaction->rollback();
    co_return outcome;
  }
  if (auto committed = co_await transaction->commit(); !committed) {
    co_return std::unexpected(SessionIngestError(std::move(committed.error())));
  }
  co_return outcome;
}

}  // namespace session_ingest
