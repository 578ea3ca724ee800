#pragma once
// Meta's file transcription: the recording converted block by block into a 16-bit mono WAV
// (24 kHz kept, every other rate to 16 kHz), sent with the batch MetaConfig as one multipart
// upload, and the answer's turns spread into timed, speaker-numbered words.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "json/json.hpp"
#include "tessarin-client/adapter/meta/live.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::meta {

struct MetaTurn {
  std::uint64_t startMs = 0;
  std::uint64_t endMs = 0;
  std::string transcript;
  std::optional<std::string> speaker;
  bool operator==(const MetaTurn&) const = default;
};
constexpr auto json_schema(json::tag<MetaTurn>) {
  using R = MetaTurn;
  return json::record<R>("MetaTurn", json::field("startMs", &R::startMs), json::field("endMs", &R::endMs),
                         json::field("transcript", &R::transcript), json::field("speaker", &R::speaker));
}

struct MetaBatchResponse {
  std::string transcript;
  std::vector<MetaTurn> turns;
  std::optional<std::string> sessionId;
  bool operator==(const MetaBatchResponse&) const = default;
};
constexpr auto json_schema(json::tag<MetaBatchResponse>) {
  using R = MetaBatchResponse;
  return json::record<R>("MetaBatchResponse", json::field("transcript", &R::transcript).or_default(),
                         json::field("turns", &R::turns).or_default(), json::field("sessionId", &R::sessionId));
}

// {"audioEncoding":"WAV","model":...,"mode":"DIARIZATION"} with the language bias and keywords.
std::string meta_batch_config(const tessarin_interface::ListenParams& params);
// The WAV bytes: decoded, resampled, averaged to mono and written as 16-bit PCM one block at a
// time, so only the WAV is held. AudioProcessing with the decoder's text on failure.
std::expected<std::string, SttClientError> meta_batch_wav_audio(const std::filesystem::path& file);
// One channel: the trimmed top-level transcript, the turns' words (channel 2 with a speaker).
tessarin_interface::BatchResponse meta_batch_to_response(MetaBatchResponse response);

async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> meta_batch_transcribe(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);

}  // namespace tessarin_client::meta
