#pragma once
// Reading voiceprint candidates, exemplars and the keyring names of both. Rows are decoded
// by column name (their order in the result does not matter) with storage-class checks; every value
// is bound. The first failing row fails the whole read. Blocking: callers on the runtime use the
// blocking pool.
#include <db-app/voiceprint_ops.hpp>
#include <db-core/sqlite.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace transcription_plugin {

// The candidate row record lives with the application schema's reads.
using VoiceprintCandidate = db_app::VoiceprintCandidateRow;

// One row of `voiceprint_exemplars`: a candidate confirmed as the voice of `human_id`. Its vector is
// the secret ("voiceprint_exemplars", id).
struct VoiceprintExemplar {
  std::string id;
  std::string workspace_id;
  std::string human_id;
  std::string keyring_scope;  // always "voiceprint_exemplars"
  std::string keyring_key;    // equal to id
  std::string sync_scope;     // always "local_only"
  std::string model_provider;
  std::string model_version;
  std::string capture_domain;
  std::string confirmation_source;
  std::string source_session_id;
  std::string source_transcript_id;
  std::string source_attachment_id;
  std::string source_speaker_label;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_ms = 0;
  double quality_score = 0;
  double label_confidence = 0;
  std::string confirmed_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  bool operator==(const VoiceprintExemplar&) const = default;
};

// Where a row's vector is kept in the secret store.
struct VoiceprintKeyringRef {
  std::string keyring_scope;
  std::string keyring_key;
  bool operator==(const VoiceprintKeyringRef&) const = default;
};

// "no column found for name: <column>", or "error occurred while decoding column "<column>": ...".
std::expected<VoiceprintCandidate, std::string> read_voiceprint_candidate_row(const db_core::Statement& row);
std::expected<VoiceprintExemplar, std::string> read_voiceprint_exemplar_row(const db_core::Statement& row);
std::expected<VoiceprintKeyringRef, std::string> read_voiceprint_key_row(const db_core::Statement& row);

// Live rows only (deleted_at IS NULL) in every read below.

std::expected<std::optional<VoiceprintCandidate>, std::string> load_voiceprint_candidate(db_core::Connection& db,
                                                                                         const std::string& id);
// `speaker_index` none selects the rows without an index.
std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index);
std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id);
std::expected<std::optional<VoiceprintExemplar>, std::string> load_voiceprint_exemplar(db_core::Connection& db,
                                                                                       const std::string& id);
// Ordered by created_at, id.
std::expected<std::vector<VoiceprintExemplar>, std::string> voiceprint_exemplars_of_human(
    db_core::Connection& db, const std::string& workspace_id, const std::string& human_id);
// A live candidate or a live exemplar of the transcript, in any workspace.
std::expected<bool, std::string> transcript_has_voiceprint_rows(db_core::Connection& db,
                                                                const std::string& transcript_id);
// Candidates whose expires_at is at or before `cutoff` (compared as text).
std::expected<std::vector<VoiceprintKeyringRef>, std::string> expired_voiceprint_candidate_keys(
    db_core::Connection& db, const std::string& cutoff);
std::expected<std::vector<VoiceprintKeyringRef>, std::string> other_human_exemplar_keys(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    const std::string& speaker_label, const std::string& human_id);

}  // namespace transcription_plugin
