#pragma once
// The voices a batch run may meet: every exemplar vector (current embedding model) of the persons
// linked to the session's participants, in participant order, then exemplar order. Never fails: what
// cannot be read leaves a shorter list.
#include "transcription-plugin/voiceprint_promotion.hpp"

#include <pyannote-local/types.hpp>

#include <string>
#include <vector>

namespace transcription_plugin {

using pyannote_local::KnownSpeakerVector;

async::Task<std::vector<KnownSpeakerVector>> load_known_speakers(const VoiceprintContext& context,
                                                                 std::string session_id);

}  // namespace transcription_plugin
