#pragma once
// Reading voiceprint candidates and the keyring names of candidates and exemplars. Rows are decoded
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

struct VoiceprintKeyringRef {
  std::string keyring_scope;
  std::string keyring_key;
  bool operator==(const VoiceprintKeyringRef&) const = default;
};

// "no column found for name: <column>", or "error occurred while decoding column "<column>": ...".
std::expected<VoiceprintCandidate, std::string> read_voiceprint_candidate_row(const db_core::Statement& row);
std::expected<VoiceprintKeyringRef, std::string> read_voiceprint_key_row(const db_core::Statement& row);

std::expected<std::optional<VoiceprintCandidate>, std::string> load_voiceprint_candidate(db_core::Connection& db,
                                                                                         const std::string& id);
// `speaker_index` none selects the rows without an index.
std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_speaker(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index);
std::expected<std::vector<VoiceprintCandidate>, std::string> voiceprint_candidates_of_transcript(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id);
// Candidates whose expires_at is at or before `cutoff` (compared as text).
std::expected<std::vector<VoiceprintKeyringRef>, std::string> expired_voiceprint_candidate_keys(
    db_core::Connection& db, const std::string& cutoff);
std::expected<std::vector<VoiceprintKeyringRef>, std::string> other_human_exemplar_keys(
    db_core::Connection& db, const std::string& workspace_id, const std::string& transcript_id,
    const std::string& speaker_label, const std::string& human_id);

}  // namespace transcription_plugin
