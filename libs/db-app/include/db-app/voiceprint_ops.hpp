#pragma once
// Reads of the application database about voiceprint candidates.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db-app/rezavoviv/recovery.hpp"
#include "db-core/error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app {

// One row of `voiceprint_candidates`. The embedding itself lives in the secret store under
// (keyring_scope, keyring_key) and is not read here; the table's checks hold for every row.
struct VoiceprintCandidateRow {
  std::string id;
  std::string workspace_id;
  std::string keyring_scope;  // always "voiceprint_candidates"
  std::string keyring_key;    // equal to id
  std::string sync_scope;     // always "local_only"
  std::string model_provider;
  std::string model_version;
  std::string capture_domain;
  std::string source_session_id;
  std::string source_transcript_id;
  std::string source_attachment_id;
  std::string source_speaker_label;
  std::int64_t speaker_channel = 0;
  std::optional<std::int64_t> speaker_index;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_ms = 0;
  double quality_score = 0;
  std::string expires_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;  // absent in every row the lookup returns

  bool operator==(const VoiceprintCandidateRow&) const = default;
};

// The select list of VoiceprintCandidateRow.
inline constexpr std::string_view kVoiceprintCandidateColumns =
    "id, workspace_id, keyring_scope, keyring_key, sync_scope, model_provider, model_version, capture_domain, "
    "source_session_id, source_transcript_id, source_attachment_id, source_speaker_label, speaker_channel, "
    "speaker_index, source_start_ms, source_end_ms, quality_score, expires_at, created_at, updated_at, deleted_at";

// Decodes the current row by column name, in the order of the fields; the first missing column or
// column of another storage class fails the whole row.
std::expected<VoiceprintCandidateRow, db_core::Error> decode_voiceprint_candidate_row(const db_core::Statement& row);

// The live candidate with this id; nothing when it does not exist or is deleted. Runs on the caller's
// connection, inside its open transaction when there is one, so it sees the caller's own writes.
std::expected<std::optional<VoiceprintCandidateRow>, db_core::Error> load_voiceprint_candidate(
    db_core::Connection& conn, const std::string& candidate_id);

// The workspace the voiceprint rows of a session are kept under: the session's own `workspace_id`, or
// for a session made before it had one (''), the workspace of the database's binding (read, and made
// when missing, as `rezavoviv_binding_read` does).
std::expected<std::string, RezavovivStateError> voiceprint_workspace_id(db_core::Connection& conn,
                                                                       std::string_view session_workspace_id);

// SQL that is true when the text column `column` places its row in the workspace bound as parameter
// `?N` (`parameter`, the voiceprint workspace): the same id, or '' while that id is the binding's.
std::string voiceprint_row_in_workspace(std::string_view column, int parameter);

}  // namespace db_app
