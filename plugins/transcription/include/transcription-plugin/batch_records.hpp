#pragma once
// What the front end sends to transcribe a file in batch, and the transcription model a pyannote job
// asks for. Read by the same rules as the capture records.
#include "transcription-plugin/capture_records.hpp"

#include <tessarin-client/adapter/pyannote/batch_records.hpp>
#include <vaviroru2-core/run_records.hpp>

#include <async/core.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transcription_plugin {

using vaviroru2_core::BatchProvider;

struct TranscriptionParams {
  std::string session_id;
  BatchProvider provider = BatchProvider::argmax;
  std::string file_path;
  std::optional<std::string> model;
  std::string base_url;
  std::string api_key;
  std::vector<Language> languages;
  std::vector<std::string> keywords;
  std::optional<std::uint32_t> num_speakers;
  std::optional<std::uint32_t> min_speakers;
  std::optional<std::uint32_t> max_speakers;
};
constexpr auto json_schema(json::tag<TranscriptionParams>) {
  using T = TranscriptionParams;
  return json::record<T>("TranscriptionParams", json::field("session_id", &T::session_id),
                         json::field("provider", &T::provider), json::field("file_path", &T::file_path),
                         json::field("model", &T::model).or_default(), json::field("base_url", &T::base_url),
                         json::field("api_key", &T::api_key), json::field("languages", &T::languages).or_default(),
                         json::field("keywords", &T::keywords).or_default(),
                         json::field("num_speakers", &T::num_speakers).or_default(),
                         json::field("min_speakers", &T::min_speakers).or_default(),
                         json::field("max_speakers", &T::max_speakers).or_default());
}

// The inactivity watchdog of a batch session: 60 s for whispercpp, for openai with a model other than
// "whisper-1" and "gpt-4o-transcribe-diarize", and for am when its host selects argmax (or openai with
// such a model); none otherwise.
std::optional<async::Duration> batch_inactivity_timeout(const TranscriptionParams& params);
// Runs of the on-device engines cannot be interrupted: a stopped one is left to end by itself.
bool batch_run_outlives_stop(BatchProvider provider);

// Where a file run may send the recording: `base_url` empty (the provider's own default) or the
// provider's confirmed address (destinations::stt_address_refusal: the user's in the settings, else the
// shipped one), white space and trailing "/" aside. A page's address that differs is refused, so a page
// cannot send a file elsewhere.
bool batch_base_url_allowed(const nlohmann::json& settings, BatchProvider provider, std::string_view base_url);

// The refusals of start_transcription, in words.
inline constexpr std::string_view kBatchFileRefused =
    "The recording was not transcribed: only a session's recording or an audio file you choose with Import "
    "recording… can be sent to a provider. Choose the file there.";
inline constexpr std::string_view kBatchAddressRefused =
    "The recording was not transcribed: its server address is not the one Settings > Transcription holds for this "
    "provider. Set the address there, then try again.";

// The transcription model of a pyannote job is the adapter's: the whisper model only when named
// exactly, the default for anything else or nothing.
using tessarin_client::pyannote::PyannoteTranscriptionConfig;
using tessarin_client::pyannote::PyannoteTranscriptionModel;
inline PyannoteTranscriptionModel select_pyannote_transcription_model(const std::optional<std::string>& model) {
  return tessarin_client::pyannote::pyannote_transcription_model(model);
}

}  // namespace transcription_plugin
