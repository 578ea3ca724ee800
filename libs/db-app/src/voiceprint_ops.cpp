#include "db-app/voiceprint_ops.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "db-app/rezavoviv/binding.hpp"
#include "db-core/rows.hpp"

namespace db_app {

namespace {

const std::string kCandidateLookup = std::string("SELECT ") + std::string(kVoiceprintCandidateColumns) +
                                     " FROM voiceprint_candidates WHERE id = ? AND deleted_at IS NULL LIMIT 1";

// Stores one decoded column unless an earlier one failed; text columns read NULL as empty and
// integer columns as 0 (the table declares them NOT NULL).
template <class T, class Read>
void decode_into(T& field, Read read, std::optional<db_core::Error>& error) {
  if (error) return;
  auto value = read();
  if (!value) {
    error = std::move(value.error());
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t>) {
    field = std::move(*value).value_or(T{});
  } else {
    field = std::move(*value);
  }
}

}  // namespace

std::expected<VoiceprintCandidateRow, db_core::Error> decode_voiceprint_candidate_row(const db_core::Statement& row) {
  db_core::ColumnReader read(row);
  VoiceprintCandidateRow out;
  std::optional<db_core::Error> error;
  const auto text = [&](std::string& field, std::string_view name) {
    decode_into(field, [&] { return read.optional_text(name); }, error);
  };
  const auto integer = [&](auto& field, std::string_view name) {
    decode_into(field, [&] { return read.optional_integer(name); }, error);
  };
  text(out.id, "id");
  text(out.workspace_id, "workspace_id");
  text(out.keyring_scope, "keyring_scope");
  text(out.keyring_key, "keyring_key");
  text(out.sync_scope, "sync_scope");
  text(out.model_provider, "model_provider");
  text(out.model_version, "model_version");
  text(out.capture_domain, "capture_domain");
  text(out.source_session_id, "source_session_id");
  text(out.source_transcript_id, "source_transcript_id");
  text(out.source_attachment_id, "source_attachment_id");
  text(out.source_speaker_label, "source_speaker_label");
  integer(out.speaker_channel, "speaker_channel");
  integer(out.speaker_index, "speaker_index");
  integer(out.source_start_ms, "source_start_ms");
  integer(out.source_end_ms, "source_end_ms");
  // REAL NOT NULL in the table, so NULL never reaches here.
  decode_into(out.quality_score, [&] { return read.real("quality_score"); }, error);
  text(out.expires_at, "expires_at");
  text(out.created_at, "created_at");
  text(out.updated_at, "updated_at");
  decode_into(out.deleted_at, [&] { return read.optional_text("deleted_at"); }, error);
  if (error) return std::unexpected(std::move(*error));
  return out;
}

std::expected<std::optional<VoiceprintCandidateRow>, db_core::Error> load_voiceprint_candidate(
    db_core::Connection& conn, const std::string& candidate_id) {
  auto statement = db_core::prepare_bound(conn, kCandidateLookup, {candidate_id});
  if (!statement) return std::unexpected(statement.error());
  return db_core::first_row<VoiceprintCandidateRow>(std::move(*statement), decode_voiceprint_candidate_row);
}

std::expected<std::string, RezavovivStateError> voiceprint_workspace_id(db_core::Connection& conn,
                                                                       std::string_view session_workspace_id) {
  if (!session_workspace_id.empty()) return std::string(session_workspace_id);
  auto binding = rezavoviv_binding_read(conn);
  if (!binding) return std::unexpected(binding.error());
  return std::move(binding->workspace_id);
}

std::string voiceprint_row_in_workspace(std::string_view column, int parameter) {
  const std::string bound = "?" + std::to_string(parameter);
  const std::string name(column);
  return "(" + name + " = " + bound + " OR (" + name + " = '' AND " + bound +
         " = (SELECT json_extract(value_json, '$.workspace_id') FROM sync_state "
         "WHERE id = 'rezavoviv_workspace_binding')))";
}

}  // namespace db_app
