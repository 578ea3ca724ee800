#pragma once
// Voiceprint matching of a transcript: which of its speakers are which of the session's participants
// (the owner left out), by similarity to the participants' exemplars and, on the other side's channel,
// by elimination; each decision appended to the transcript's hints with a conditional write that never
// overwrites a change made meanwhile (one retry on the hints as they are then).
#include "transcription-plugin/voiceprint_hints.hpp"
#include "transcription-plugin/voiceprint_promotion.hpp"

#include <db-app/session_ops.hpp>
#include <embedding/assignment.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace transcription_plugin {

// What extraction has just read and embedded.
struct FreshMatchInput {
  std::vector<EmbeddedSpeakerSpan> spans;
  std::string words_json;
  std::string speaker_hints_json;
};

// Success also when there is nothing to match or write; an error text for a failing query, words that
// do not read, or hints that cannot be written. Without fresh spans the stored candidates are used.
async::Task<std::expected<void, std::string>> match_transcript_voiceprints(const VoiceprintContext& context,
                                                                           std::string workspace_id,
                                                                           std::string transcript_id,
                                                                           std::string session_id,
                                                                           std::optional<FreshMatchInput> fresh);

// The participants' human ids, in order and once each, without the owner (by id, or by an e-mail equal
// to the owner's ignoring ASCII case) and without unlinked participants.
std::vector<std::string> candidate_participant_humans(std::span<const db_app::SessionParticipantRow> participants,
                                                      const std::string& owner_id,
                                                      const std::optional<std::string>& owner_email);

// "system_audio" for channel 1, "mixed_capture" above; channel 0 (the user's microphone) is not probed.
std::optional<std::string> speaker_capture_domain(std::int64_t channel);

}  // namespace transcription_plugin
