#include "listener/response_times.hpp"

namespace listener {

using namespace tessarin_interface;

void shift_response_times(StreamResponse& response, double offset_secs) {
  if (auto* transcript = std::get_if<TranscriptResponse>(&response)) {
    transcript->start += offset_secs;
    for (auto& alternative : transcript->channel.alternatives) {
      for (auto& word : alternative.words) {
        word.start += offset_secs;
        word.end += offset_secs;
      }
    }
  } else if (auto* speech = std::get_if<SpeechStartedResponse>(&response)) {
    speech->timestamp += offset_secs;
  } else if (auto* utterance = std::get_if<UtteranceEndResponse>(&response)) {
    utterance->last_word_end += offset_secs;
  }
}

void stamp_started_unix_millis(StreamResponse& response, std::uint64_t started_unix_millis) {
  auto* transcript = std::get_if<TranscriptResponse>(&response);
  if (!transcript) return;
  auto& extra = transcript->metadata.extra;
  if (!extra) extra.emplace();
  (*extra)["started_unix_millis"] = started_unix_millis;
}

}  // namespace listener
