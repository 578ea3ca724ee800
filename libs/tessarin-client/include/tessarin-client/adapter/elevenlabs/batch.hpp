#pragma once
// ElevenLabs' file transcription: one multipart request (file, model, diarization, word timestamps,
// speaker count, language) and the answer's timed words on channel 2 with their speakers.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::elevenlabs {

struct ElevenLabsBatchResponse {
  std::string text;
  std::vector<ElevenLabsWord> words;
  std::optional<std::string> language_code;
  bool operator==(const ElevenLabsBatchResponse&) const = default;
};
constexpr auto json_schema(json::tag<ElevenLabsBatchResponse>) {
  using R = ElevenLabsBatchResponse;
  return json::record<R>("ElevenLabsBatchResponse", json::field("text", &R::text).or_default(),
                         json::field("words", &R::words).or_default(),
                         json::field("language_code", &R::language_code).or_default());
}

// "http(s)://<host>[:port]/v1/speech-to-text" of the base (ElevenLabs' API host when empty);
// AudioProcessing "invalid_api_base" for a base that does not parse.
std::expected<std::string, SttClientError> elevenlabs_batch_url(std::string_view api_base);
// "scribe_v2" for no model, "auto", "cloud" and the live model; others unchanged.
std::string elevenlabs_batch_model(const std::optional<std::string>& model);
// "speaker_3", "speaker_speaker_3" and "3" are speaker 3; anything else none.
std::optional<std::uint64_t> elevenlabs_speaker_number(const std::optional<std::string>& speaker_id);
std::vector<tessarin_interface::BatchWord> elevenlabs_batch_words(const std::vector<ElevenLabsWord>& words);
tessarin_interface::BatchResponse elevenlabs_batch_response(ElevenLabsBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> elevenlabs_transcribe_file(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::elevenlabs
