#include "transcription-plugin/voiceprint_rows.hpp"

#include <db-core/rows.hpp>
#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <variant>

namespace transcription_plugin {

namespace {

#define READ_INTO(target, call)                              \
  do {                                                       \
    auto value = (call);                                     \
    if (!value) return std::unexpected(value.error().to_string()); \
    target = std::move(*value);                              \
  } while (false)

using Bound = db_core::BoundValue;

template <class T, class Decode>
std::expected<std::vector<T>, std::string> rows_of(db_core::Connection& db, const std::string& sql,
                                                   std::initializer_list<Bound> values, Decode decode) {
  auto statement = db_core::prepare_bound(db, sql, values);
  if (!statement) return std::unexpected(statement.error().to_string());
  auto rows = db_core::collect_rows<T>(std::move(*statement), [&](const db_core::Statement& row) {
    auto decoded = decode(row);
    return decoded ? std::expected<T, db_core::Error>(std::move(*decoded))
                   : std::unexpected(db_core::Error::other(std::move(decoded.error())));
  });
  if (!rows) return std::unexpected(rows.error().to_string());
  return std::move(*rows);
}

constexpr std::string_view kExemplarColumns =
    "id, workspace_id, human_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version, "
    "capture_domain, confirmation_source, source_session_id, source_transcript_id, source_attachment_id, "
    "source_speaker_label, source_start_ms, source_end_ms, quality_score, label_confidence, confirmed_at, "
    "created_at, updated_at, deleted_at";

std::string candidate_query(std::string_view conditions, std::string_view tail) {
  return fmt::format("SELECT {} FROM voiceprint_candidates WHERE {} AND deleted_at IS NULL {}", db_app::kVoiceprintCandidateColumns,
                     conditions, tail);
}

}  // namespace

std::expected<VoiceprintCandidate, std::string> read_voiceprint_candidate_row(const db_core::Statement& row) {
  auto decoded = db_app::decode_voiceprint_candidate_row(row);
  if (!decoded) return std::unexpected(decoded.error().to_string());
  return std::move(*decoded);
}

std::expected<VoiceprintExemplar, std::string> read_voiceprint_exemplar_row(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  VoiceprintExemplar out;
  READ_INTO(out.id, read.text("id"));
  READ_INTO(out.workspace_id, read.text("workspace_id"));
  READ_INTO(out.human_id, read.text("human_id"));
  READ_INTO(out.keyring_scope, read.text("keyring_scope"));
  READ_INTO(out.keyring_key, read.text("keyring_key"));
  READ_INTO(out.sync_scope, read.text("sync_scope"));
  READ_INTO(out.model_provider, read.text("model_provider"));
  READ_INTO(out.model_version, read.text("model_version"));
  READ_INTO(out.capture_domain, read.text("capture_domain"));
  READ_INTO(out.confirmation_source, read.text("confirmation_source"));
  READ_INTO(out.source_session_id, read.text("source_session_id"));
  READ_INTO(out.source_transcript_id, read.text("source_transcript_id"));
  READ_INTO(out.source_attachment_id, read.text("source_attachment_id"));
  READ_INTO(out.source_speaker_label, read.text("source_speaker_label"));
  READ_INTO(out.source_start_ms, read.integer("source_start_ms"));
  READ_INTO(out.source_end_ms, read.integer("source_end_ms"));
  READ_INTO(out.quality_score, read.real("quality_score"));
  READ_INTO(out.label_confidence, read.real("label_confidence"));
  READ_INTO(out.confirmed_at, read.text("confirmed_at"));
  READ_INTO(out.created_at, read.text("created_at"));
  READ_INTO(out.updated_at, read.text("updated_at"));
  READ_INTO(out.deleted_at, read.optional_text("deleted_at"));
  return out;
}

std::expected<VoiceprintKeyringRef, std::string> read_voiceprint_key_row(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  VoiceprintKeyringRef ref;
  READ_INTO(ref.keyring_scope, read.text("keyring_scope"));
  READ_INTO(ref.keyring_key, read.text("keyring_key"));
  return ref;
}

#undef READ_INTO

std::expected<std::optional<VoiceprintCandidate>, std::string> load_voiceprint_candidate(db_core::Connection& db,
                                                                                         const std::string& id) {
  auto row = db_app::load_voiceprint_candidate(db, id);
  if (!row) return std::unexpected(row.error().to_string());
  return std::move(*row);
}

std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index) {
  return rows_of<VoiceprintCandidate>(db,
                                      candidate_query("workspace_id = ? AND source_transcript_id = ? AND "
                                                      "speaker_channel = ? AND speaker_index IS ?",
                                                      "ORDER BY source_start_ms, id"),
                                      {workspace_id, transcript_id, speaker_channel,
                                       speaker_index ? Bound(*speaker_index) : Bound(std::monostate{})},
                                      read_voiceprint_candidate_row);
}

std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id) {
  return rows_of<VoiceprintCandidate>(db,
                                      candidate_query("workspace_id = ? AND source_transcript_id = ?",
                                                      "ORDER BY speaker_channel, speaker_index, source_start_ms, id"),
                                      {workspace_id, transcript_id}, read_voiceprint_candidate_row);
}

std::expected<std::optional<VoiceprintExemplar>, std::string> load_voiceprint_exemplar(db_core::Connection& db,
                                                                                       const std::string& id) {
  auto statement = db_core::prepare_bound(
      db, fmt::format("SELECT {} FROM voiceprint_exemplars WHERE id = ? AND deleted_at IS NULL LIMIT 1", kExemplarColumns),
      {id});
  if (!statement) return std::unexpected(statement.error().to_string());
  auto row = db_core::first_row<VoiceprintExemplar>(std::move(*statement), [](const db_core::Statement& row) {
    auto decoded = read_voiceprint_exemplar_row(row);
    return decoded ? std::expected<VoiceprintExemplar, db_core::Error>(std::move(*decoded))
                   : std::unexpected(db_core::Error::other(std::move(decoded.error())));
  });
  if (!row) return std::unexpected(row.error().to_string());
  return std::move(*row);
}

std::expected<std::vector<VoiceprintExemplar>, std::string> voiceprint_exemplars_of_human(
    db_core::Connection& db, const std::string& workspace_id, const std::string& human_id) {
  return rows_of<VoiceprintExemplar>(
      db,
      fmt::format("SELECT {} FROM voiceprint_exemplars WHERE workspace_id = ? AND human_id = ? AND deleted_at IS NULL "
                  "ORDER BY created_at, id",
                  kExemplarColumns),
      {workspace_id, human_id}, read_voiceprint_exemplar_row);
}

std::expected<bool, std::string> transcript_has_voiceprint_rows(db_core::Connection& db,
                                                                const std::string& transcript_id) {
  auto statement = db_core::prepare_bound(
      db,
      "SELECT EXISTS(SELECT 1 FROM voiceprint_candidates WHERE source_transcript_id = ? AND deleted_at IS NULL) "
      "OR EXISTS(SELECT 1 FROM voiceprint_exemplars WHERE source_transcript_id = ? AND deleted_at IS NULL)",
      {transcript_id, transcript_id});
  if (!statement) return std::unexpected(statement.error().to_string());
  auto step = statement->step();
  if (!step) return std::unexpected(step.error().to_string());
  return statement->column_int64(0) != 0;
}

std::expected<std::vector<VoiceprintKeyringRef>, std::string> expired_voiceprint_candidate_keys(
    db_core::Connection& db, const std::string& cutoff) {
  return rows_of<VoiceprintKeyringRef>(db,
                                       "SELECT keyring_scope, keyring_key FROM voiceprint_candidates WHERE "
                                       "expires_at <= ? AND deleted_at IS NULL ORDER BY created_at, id",
                                       {cutoff}, read_voiceprint_key_row);
}

std::expected<std::vector<VoiceprintKeyringRef>, std::string> other_human_exemplar_keys(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    const std::string& speaker_label, const std::string& human_id) {
  return rows_of<VoiceprintKeyringRef>(db,
                                       "SELECT keyring_scope, keyring_key FROM voiceprint_exemplars WHERE "
                                       "workspace_id = ? AND source_transcript_id = ? AND source_speaker_label = ? "
                                       "AND human_id <> ? AND deleted_at IS NULL ORDER BY created_at, id",
                                       {workspace_id, transcript_id, speaker_label, human_id},
                                       read_voiceprint_key_row);
}

}  // namespace transcription_plugin
