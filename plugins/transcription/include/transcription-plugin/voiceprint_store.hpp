#pragma once
// The voiceprint store: the vector's text form, the checks before a candidate row is written, and
// the operations every voiceprint flow uses on the two tables. The operations never touch the secret
// store; the flows pair them with it (vector written before its row, rows retired before their vector
// is deleted, and purged only afterwards). Synchronous on one connection: callers run them through the
// pool (`Db::run`). Multi-statement operations run in one transaction of their own.
#include "transcription-plugin/voiceprint_rows.hpp"

#include <db-core/error.hpp>
#include <db-core/sqlite.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transcription_plugin {

inline constexpr std::string_view kCandidateScope = "voiceprint_candidates";
inline constexpr std::string_view kExemplarScope = "voiceprint_exemplars";
// The embedding model every row is written with; only rows of exactly this model are matched or loaded.
inline constexpr std::string_view kVoiceprintModelProvider = "pyannote";
inline constexpr std::string_view kVoiceprintModelVersion = "wespeaker-embedding-onnx-1";

// Standard padded Base64 of the floats as 4 little-endian bytes each; empty for no values.
std::string encode_voiceprint_embedding(std::span<const float> values);
// None for text that is not canonical padded Base64, or that decodes to 0 bytes or a length that is
// not a multiple of 4. Values are not checked further.
std::optional<std::vector<float>> decode_voiceprint_embedding(std::string_view text);

class VoiceprintStoreError {
 public:
  enum class Kind { database, invalid_field, human_missing, source_missing, candidate_missing };

  // The database's error, its text unchanged (so that db_core::in_transaction can make one).
  explicit VoiceprintStoreError(const db_core::Error& error) : kind_(Kind::database), detail_(error.to_string()) {}
  static VoiceprintStoreError database(std::string text) { return {Kind::database, std::move(text)}; }
  static VoiceprintStoreError invalid_field(std::string display_name) {
    return {Kind::invalid_field, std::move(display_name)};
  }
  static VoiceprintStoreError human_missing() { return {Kind::human_missing, {}}; }
  static VoiceprintStoreError source_missing() { return {Kind::source_missing, {}}; }
  static VoiceprintStoreError candidate_missing() { return {Kind::candidate_missing, {}}; }

  Kind kind() const { return kind_; }
  // The database's text, or the field's display name.
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  bool operator==(const VoiceprintStoreError&) const = default;

 private:
  VoiceprintStoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using VoiceprintResult = std::expected<T, VoiceprintStoreError>;

// What a caller gives to insert a candidate; scope and sync scope are always the fixed values.
struct NewVoiceprintCandidate {
  std::string_view id;
  std::string_view workspace_id;
  std::string_view keyring_key;
  std::string_view model_provider;
  std::string_view model_version;
  std::string_view capture_domain;
  std::string_view source_session_id;
  std::string_view source_transcript_id;
  std::string_view source_attachment_id;
  std::string_view source_speaker_label;
  std::string_view expires_at;
  std::int64_t speaker_channel = 0;
  std::optional<std::int64_t> speaker_index;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_ms = 0;
  double quality_score = 0;
};

// Non-blank texts, key equal to id, channel and index not negative, a span of positive length, a
// finite quality in [0, 1]; the first failing rule names its field. The schema's stricter rules
// (no surrounding white space, label length) surface from the insertion as a database error.
VoiceprintResult<void> validate_new_voiceprint_candidate(const NewVoiceprintCandidate& candidate);

// Validation, then in one transaction: the session, its live transcript and live attachment exist in
// the workspace (else SourceMissing), the row is inserted and read back.
VoiceprintResult<VoiceprintCandidate> insert_voiceprint_candidate(db_core::Connection& db,
                                                                  const NewVoiceprintCandidate& candidate);
VoiceprintResult<std::optional<VoiceprintCandidate>> get_voiceprint_candidate(db_core::Connection& db,
                                                                              const std::string& id);
// `speaker_index` none selects the candidates without an index.
VoiceprintResult<std::vector<VoiceprintCandidate>> list_voiceprint_candidates_for_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index);
VoiceprintResult<std::vector<VoiceprintCandidate>> list_voiceprint_candidates_for_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id);
VoiceprintResult<bool> transcript_has_voiceprints(db_core::Connection& db, const std::string& transcript_id);

// `confirmation_source` is "manual_speaker_assignment" or "isolated_mic_capture". In one transaction:
// the live candidate of the workspace (else CandidateMissing), the live human of the workspace (else
// HumanMissing), the exemplar with the candidate's id, the candidate soft-deleted, the exemplar read back.
VoiceprintResult<VoiceprintExemplar> insert_voiceprint_exemplar(db_core::Connection& db,
                                                                const std::string& candidate_id,
                                                                const std::string& workspace_id,
                                                                const std::string& human_id,
                                                                const std::string& confirmation_source,
                                                                double label_confidence);
VoiceprintResult<std::optional<VoiceprintExemplar>> get_voiceprint_exemplar(db_core::Connection& db,
                                                                            const std::string& id);
VoiceprintResult<std::vector<VoiceprintExemplar>> list_voiceprint_exemplars_for_human(db_core::Connection& db,
                                                                                      const std::string& workspace_id,
                                                                                      const std::string& human_id);
// Soft-deletes the live exemplars of the transcript's label that belong to other humans; their
// keyring references in the order created_at, id.
VoiceprintResult<std::vector<VoiceprintKeyringRef>> supersede_voiceprint_exemplars(db_core::Connection& db,
                                                                                   const std::string& workspace_id,
                                                                                   const std::string& transcript_id,
                                                                                   const std::string& speaker_label,
                                                                                   const std::string& human_id);
// Deletes the exemplar only when it is soft-deleted already.
VoiceprintResult<void> purge_voiceprint_exemplar(db_core::Connection& db, const std::string& id,
                                                 const std::string& workspace_id);
// Soft-deletes the live candidates with expires_at <= now (time texts compared as text).
VoiceprintResult<std::vector<VoiceprintKeyringRef>> expire_voiceprint_candidates(db_core::Connection& db,
                                                                                 const std::string& now);
// Deletes the soft-deleted candidates with expires_at <= now.
VoiceprintResult<void> purge_expired_voiceprint_candidates(db_core::Connection& db, const std::string& now);

// Rows retired earlier whose vectors may still be in the secret store; a row is purged only once its
// secret is gone, so that no vector outlives its row.
struct RetiredVoiceprint {
  VoiceprintKeyringRef ref;
  std::string workspace_id;
  bool operator==(const RetiredVoiceprint&) const = default;
};
// Soft-deleted candidates with expires_at <= now, ordered by created_at, id.
VoiceprintResult<std::vector<RetiredVoiceprint>> retired_voiceprint_candidates(db_core::Connection& db,
                                                                               const std::string& now);
// Every soft-deleted exemplar, ordered by created_at, id.
VoiceprintResult<std::vector<RetiredVoiceprint>> retired_voiceprint_exemplars(db_core::Connection& db);
// Deletes the candidate only when it is soft-deleted already.
VoiceprintResult<void> purge_voiceprint_candidate(db_core::Connection& db, const std::string& id);

}  // namespace transcription_plugin
