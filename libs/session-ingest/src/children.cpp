#include "children.hpp"

#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <json/read.hpp>
#include <json/write.hpp>

#include "db-core/rows.hpp"

namespace session_ingest::detail {
namespace {

constexpr std::string_view kCreator = "meeting_bot";
constexpr int kMetadataNestingLimit = 128;

// The table, error label and metadata column of each kind of child. Names here are fixed SQL, never input.
struct ChildTable {
  std::string_view table;
  std::string_view kind;
  std::string_view metadata_column;
};

constexpr ChildTable kDocuments{"session_documents", "document", "generation_metadata_json"};
constexpr ChildTable kTranscripts{"transcripts", "transcript", "metadata_json"};
constexpr ChildTable kParticipants{"session_participants", "participant", "metadata_json"};
constexpr ChildTable kAttachments{"session_attachments", "attachment", "metadata_json"};

SessionIngestError database(db_core::Error error) { return SessionIngestError::Database{std::move(error)}; }

}  // namespace

std::expected<std::optional<db_core::Statement>, db_core::Error> first_row(db_core::Connection& conn,
                                                                           std::string_view sql, const std::string& id) {
  auto statement = db_core::prepare_bound(conn, sql, {id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto found = statement->step();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  return std::move(*statement);
}

namespace {

std::expected<JsonObject, SessionIngestError> parse_metadata(std::string_view kind, std::string_view id,
                                                             std::string_view text) {
  auto value = json::from_text<nlohmann::json>(text, {.nesting_limit = kMetadataNestingLimit});
  if (!value || !value->is_object()) {
    return std::unexpected(SessionIngestError::InvalidExistingMetadata{std::string(kind), std::string(id)});
  }
  return std::move(value->get_ref<JsonObject&>());
}

Result run(std::expected<db_core::Statement, db_core::Error> statement) {
  if (!statement) return std::unexpected(database(std::move(statement.error())));
  if (auto done = statement->run(); !done) return std::unexpected(database(std::move(done.error())));
  return {};
}

Result ensure_child_row_owned(db_core::Connection& conn, const ChildTable& child, const std::string& id,
                              const SessionIngestEnvelope& envelope) {
  auto row = first_row(conn,
                       fmt::format("SELECT workspace_id, session_id, {} FROM {} WHERE id = ?", child.metadata_column,
                                   child.table),
                       id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return {};
  auto columns = text_columns<3>(**row, {"workspace_id", "session_id", child.metadata_column});
  if (!columns) return std::unexpected(std::move(columns.error()));
  const auto& [workspace_id, session_id, metadata] = *columns;
  if (workspace_id != envelope.workspace_id || session_id != envelope.session.id) {
    return std::unexpected(SessionIngestError::ForeignRecord{std::string(child.kind), id});
  }
  auto marker = read_ingest_marker(child.kind, id, metadata);
  if (!marker) return std::unexpected(std::move(marker.error()));
  if (!marker_names_source(*marker, envelope.source_id)) {
    return std::unexpected(SessionIngestError::RecordNotOwnedBySource{std::string(child.kind), id, envelope.source_id});
  }
  return {};
}

Result ensure_human_owned(db_core::Connection& conn, const std::string& human_id, const SessionIngestEnvelope& envelope) {
  auto row = first_row(conn, "SELECT workspace_id, owner_user_id FROM humans WHERE id = ?", human_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return {};
  auto columns = text_columns<2>(**row, {"workspace_id", "owner_user_id"});
  if (!columns) return std::unexpected(std::move(columns.error()));
  if ((*columns)[0] == envelope.workspace_id && (*columns)[1] == envelope.owner_user_id) return {};
  return std::unexpected(SessionIngestError::ForeignRecord{"human", human_id});
}

std::expected<std::optional<std::string>, SessionIngestError> load_child_metadata(db_core::Connection& conn,
                                                                                  const ChildTable& child,
                                                                                  const std::string& id) {
  auto row = first_row(conn, fmt::format("SELECT {} FROM {} WHERE id = ?", child.metadata_column, child.table), id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto columns = text_columns<1>(**row, {child.metadata_column});
  if (!columns) return std::unexpected(std::move(columns.error()));
  return std::move((*columns)[0]);
}

std::expected<std::string, SessionIngestError> child_metadata(db_core::Connection& conn, const ChildTable& child,
                                                             const std::string& id, const JsonObject& record_metadata,
                                                             const IngestMarker& marker) {
  auto existing = load_child_metadata(conn, child, id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  return compose_row_metadata(child.kind, id, *existing, record_metadata, marker);
}

std::string_view kind_text(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::note: return "note";
    case DocumentKind::summary: return "summary";
    case DocumentKind::template_output: return "template_output";
  }
  return "note";
}

std::string_view format_text(DocumentFormat format) {
  return format == DocumentFormat::markdown ? "markdown" : "prosemirror_json";
}

Result write_document(db_core::Connection& conn, const SessionIngestEnvelope& envelope, const IngestDocument& document,
                      const IngestMarker& marker) {
  auto metadata = child_metadata(conn, kDocuments, document.id, document.generation_metadata, marker);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return run(db_core::prepare_bound(
      conn,
      "INSERT INTO session_documents (id, workspace_id, session_id, kind, template_id, title, body_format, body, "
      "source_hash, generation_metadata_json, sort_order, created_by, updated_by, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, template_id = excluded.template_id, "
      "title = excluded.title, body_format = excluded.body_format, body = excluded.body, "
      "source_hash = excluded.source_hash, generation_metadata_json = excluded.generation_metadata_json, "
      "sort_order = excluded.sort_order, updated_by = excluded.updated_by, updated_at = excluded.updated_at, "
      "deleted_at = NULL",
      {document.id, envelope.workspace_id, envelope.session.id, std::string(kind_text(document.kind)),
       document.template_id, document.title, std::string(format_text(document.format)), document.body,
       document.source_hash, std::move(*metadata), document.sort_order, std::string(kCreator), std::string(kCreator),
       document.created_at, document.updated_at}));
}

Result write_attachment(db_core::Connection& conn, const SessionIngestEnvelope& envelope,
                        const IngestAttachment& attachment, const IngestMarker& marker) {
  auto metadata = child_metadata(conn, kAttachments, attachment.id, attachment.metadata, marker);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return run(db_core::prepare_bound(
      conn,
      "INSERT INTO session_attachments (id, workspace_id, session_id, filename, content_type, size_bytes, sha256, "
      "storage_kind, cloud_object_key, source_type, source_id, metadata_json, created_at, updated_at, "
      "cloud_sync_enabled) VALUES (?, ?, ?, ?, ?, ?, ?, 'remote_object', ?, ?, ?, ?, ?, ?, 0) "
      "ON CONFLICT(id) DO UPDATE SET filename = excluded.filename, content_type = excluded.content_type, "
      "size_bytes = excluded.size_bytes, sha256 = excluded.sha256, storage_kind = excluded.storage_kind, "
      "cloud_object_key = excluded.cloud_object_key, source_type = excluded.source_type, "
      "source_id = excluded.source_id, metadata_json = excluded.metadata_json, updated_at = excluded.updated_at, "
      "cloud_sync_enabled = 0, deleted_at = NULL",
      {attachment.id, envelope.workspace_id, envelope.session.id, attachment.filename, attachment.content_type,
       static_cast<std::int64_t>(attachment.size_bytes), attachment.sha256, attachment.object_key,
       std::string(kCreator), envelope.source_id, std::move(*metadata), attachment.created_at,
       attachment.updated_at}));
}

Result write_transcript(db_core::Connection& conn, const SessionIngestEnvelope& envelope,
                        const IngestTranscript& transcript, const IngestMarker& marker) {
  auto metadata = child_metadata(conn, kTranscripts, transcript.id, transcript.metadata, marker);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  db_core::BoundValue ended_at_ms = std::monostate{};
  if (transcript.ended_at_ms) ended_at_ms = *transcript.ended_at_ms;
  return run(db_core::prepare_bound(
      conn,
      "INSERT INTO transcripts (id, workspace_id, owner_user_id, session_id, source, provider, model, language, "
      "started_at_ms, ended_at_ms, audio_attachment_id, memo, words_json, speaker_hints_json, metadata_json, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET source = excluded.source, provider = excluded.provider, model = excluded.model, "
      "language = excluded.language, started_at_ms = excluded.started_at_ms, ended_at_ms = excluded.ended_at_ms, "
      "audio_attachment_id = excluded.audio_attachment_id, memo = excluded.memo, words_json = excluded.words_json, "
      "speaker_hints_json = excluded.speaker_hints_json, metadata_json = excluded.metadata_json, "
      "updated_at = excluded.updated_at, deleted_at = NULL",
      {transcript.id, envelope.workspace_id, envelope.owner_user_id, envelope.session.id, std::string(kCreator),
       transcript.provider, transcript.model, transcript.language, transcript.started_at_ms, ended_at_ms,
       transcript.audio_attachment_id, transcript.memo, words_json(transcript.words),
       speaker_hints_json(transcript.speaker_hints), std::move(*metadata), transcript.created_at,
       transcript.updated_at}));
}

Result write_participant(db_core::Connection& conn, const SessionIngestEnvelope& envelope,
                         const IngestParticipant& participant, const IngestMarker& marker) {
  if (!participant.human_id.empty()) {
    auto human = run(db_core::prepare_bound(
        conn,
        "INSERT OR IGNORE INTO humans (id, workspace_id, owner_user_id, name, email, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {participant.human_id, envelope.workspace_id, envelope.owner_user_id, participant.display_name,
         participant.email, participant.created_at, participant.updated_at}));
    if (!human) return human;
  }
  auto metadata = child_metadata(conn, kParticipants, participant.id, participant.metadata, marker);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return run(db_core::prepare_bound(
      conn,
      "INSERT INTO session_participants (id, workspace_id, owner_user_id, session_id, human_id, display_name, email, "
      "role, source, metadata_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET human_id = excluded.human_id, display_name = excluded.display_name, "
      "email = excluded.email, role = excluded.role, source = excluded.source, metadata_json = excluded.metadata_json, "
      "updated_at = excluded.updated_at, deleted_at = NULL",
      {participant.id, envelope.workspace_id, envelope.owner_user_id, envelope.session.id, participant.human_id,
       participant.display_name, participant.email, participant.role, std::string(kCreator), std::move(*metadata),
       participant.created_at, participant.updated_at}));
}

template <class R>
Result sweep(db_core::Connection& conn, const ChildTable& child, const std::vector<R>& records,
             const SessionIngestEnvelope& envelope) {
  std::unordered_set<std::string_view> held;
  held.reserve(records.size());
  for (const auto& record : records) held.insert(record.id);
  struct Row {
    std::string id;
    std::string metadata;
  };
  auto statement = db_core::prepare_bound(
      conn,
      fmt::format("SELECT id, {} FROM {} WHERE session_id = ? AND deleted_at IS NULL", child.metadata_column,
                  child.table),
      {envelope.session.id});
  if (!statement) return std::unexpected(database(std::move(statement.error())));
  auto rows = db_core::collect_rows<Row>(std::move(*statement), [&](const db_core::Statement& row)
                                                                    -> std::expected<Row, db_core::Error> {
    db_core::ColumnReader read(row);
    auto id = read.text("id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto metadata = read.text(child.metadata_column);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    return Row{std::move(*id), std::move(*metadata)};
  });
  if (!rows) return std::unexpected(database(std::move(rows.error())));
  const std::string soft_delete = fmt::format("UPDATE {} SET deleted_at = ?, updated_at = ? WHERE id = ?", child.table);
  for (auto& row : *rows) {
    if (held.contains(row.id)) continue;
    auto marker = read_ingest_marker(child.kind, row.id, row.metadata);
    if (!marker) return std::unexpected(std::move(marker.error()));
    if (!marker_names_source(*marker, envelope.source_id)) continue;
    auto deleted = run(db_core::prepare_bound(conn, soft_delete,
                                              {envelope.session.updated_at, envelope.session.updated_at, row.id}));
    if (!deleted) return deleted;
  }
  return {};
}

}  // namespace

std::expected<std::optional<IngestMarker>, SessionIngestError> read_ingest_marker(std::string_view kind,
                                                                                  std::string_view id,
                                                                                  std::string_view metadata) {
  auto object = parse_metadata(kind, id, metadata);
  if (!object) return std::unexpected(std::move(object.error()));
  auto member = object->find(kMarkerKey);
  if (member == object->end()) return std::nullopt;
  auto marker = marker_from_value(member->second);
  if (!marker) return std::unexpected(std::move(marker.error()));
  return std::move(*marker);
}

std::expected<std::string, SessionIngestError> compose_row_metadata(std::string_view kind, std::string_view id,
                                                                   const std::optional<std::string>& existing,
                                                                   const JsonObject& record_metadata,
                                                                   const IngestMarker& marker) {
  JsonObject merged;
  if (existing) {
    auto stored = parse_metadata(kind, id, *existing);
    if (!stored) return std::unexpected(std::move(stored.error()));
    merged = std::move(*stored);
  }
  for (const auto& [key, value] : record_metadata) merged.insert_or_assign(key, value);
  merged.insert_or_assign(std::string(kMarkerKey), marker_to_value(marker));
  return json::to_text(merged);
}

bool marker_names_source(const std::optional<IngestMarker>& marker, std::string_view source_id) {
  return marker && marker->source_id == source_id;
}

Result check_children_owned(db_core::Connection& conn, const SessionIngestEnvelope& envelope) {
  for (const auto& document : envelope.documents) {
    if (auto ok = ensure_child_row_owned(conn, kDocuments, document.id, envelope); !ok) return ok;
  }
  for (const auto& transcript : envelope.transcripts) {
    if (auto ok = ensure_child_row_owned(conn, kTranscripts, transcript.id, envelope); !ok) return ok;
  }
  for (const auto& participant : envelope.participants) {
    if (auto ok = ensure_child_row_owned(conn, kParticipants, participant.id, envelope); !ok) return ok;
    if (participant.human_id.empty()) continue;
    if (auto ok = ensure_human_owned(conn, participant.human_id, envelope); !ok) return ok;
  }
  for (const auto& attachment : envelope.attachments) {
    if (auto ok = ensure_child_row_owned(conn, kAttachments, attachment.id, envelope); !ok) return ok;
  }
  return {};
}

Result write_children(db_core::Connection& conn, const SessionIngestEnvelope& envelope, const IngestMarker& marker) {
  for (const auto& document : envelope.documents) {
    if (auto ok = write_document(conn, envelope, document, marker); !ok) return ok;
  }
  for (const auto& attachment : envelope.attachments) {
    if (auto ok = write_attachment(conn, envelope, attachment, marker); !ok) return ok;
  }
  for (const auto& transcript : envelope.transcripts) {
    if (auto ok = write_transcript(conn, envelope, transcript, marker); !ok) return ok;
  }
  for (const auto& participant : envelope.participants) {
    if (auto ok = write_participant(conn, envelope, participant, marker); !ok) return ok;
  }
  return {};
}

Result sweep_absent_children(db_core::Connection& conn, const SessionIngestEnvelope& envelope) {
  if (auto ok = sweep(conn, kDocuments, envelope.documents, envelope); !ok) return ok;
  if (auto ok = sweep(conn, kTranscripts, envelope.transcripts, envelope); !ok) return ok;
  if (auto ok = sweep(conn, kParticipants, envelope.participants, envelope); !ok) return ok;
  return sweep(conn, kAttachments, envelope.attachments, envelope);
}

}  // namespace session_ingest::detail
