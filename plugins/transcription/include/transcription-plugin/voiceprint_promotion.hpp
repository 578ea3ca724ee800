#pragma once
// Voiceprint flows over the store and the secret store: a transcript speaker's candidates promoted to
// exemplars of a person, and the clean-up of expired candidates. A row is written after its vector and
// purged only after its vector is gone; rows whose vector could not be removed stay soft-deleted and
// every clean-up tries their vectors again.
#include "transcription-plugin/keyed_mutex.hpp"
#include "transcription-plugin/voiceprint_secrets.hpp"
#include "transcription-plugin/voiceprint_store.hpp"

#include <async/core.hpp>
#include <db-core/db.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace transcription_plugin {

// One per process: promotions of one (workspace, transcript, speaker label) and extractions of one
// transcript run one after another.
struct VoiceprintLocks {
  KeyedMutex promotions;
  KeyedMutex extractions;
};

struct VoiceprintContext {
  db_core::Db db;
  VoiceprintSecrets secrets;
  std::shared_ptr<VoiceprintLocks> locks = std::make_shared<VoiceprintLocks>();
};

// "ch<channel>", then ":s<index>" when there is an index.
std::string source_speaker_label(std::int64_t channel, std::optional<std::int64_t> index);

// A UTC time as "%Y-%m-%dT%H:%M:%S.mmmZ" (fixed width, so text order is time order).
std::string voiceprint_time_text(std::chrono::system_clock::time_point time);
// Wall-clock time that follows the project's clock: it stands still while a test pauses that clock and
// moves when the test advances it.
std::chrono::system_clock::time_point voiceprint_now();

// Retires other persons' exemplars of the speaker's label, then promotes each live candidate of the
// speaker: vector copied to ("voiceprint_exemplars", id), exemplar row inserted (candidate soft-deleted),
// candidate vector removed. A failing candidate is logged and skipped; the count of promoted ones, or
// the error of a step before the loop.
async::Task<std::expected<std::uint32_t, std::string>> promote_voiceprint_candidates_of_speaker(
    const VoiceprintContext& context, std::string workspace_id, std::string transcript_id,
    std::int64_t speaker_channel, std::optional<std::int64_t> speaker_index, std::string human_id,
    std::string confirmation_source, double label_confidence);

// Soft-deletes the candidates with expires_at <= now and counts them; then removes the vectors of all
// retired candidates (expired) and exemplars and purges the rows whose vector is gone.
async::Task<std::expected<std::uint32_t, std::string>> cleanup_expired_voiceprint_candidates(
    const VoiceprintContext& context, std::string now);

}  // namespace transcription_plugin
