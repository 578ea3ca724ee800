#pragma once
// The records the dictation commands exchange with the front end.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <json/json.hpp>
#include <nlohmann/json.hpp>
#include <tessarin-interface/listen_params.hpp>

namespace dictation {

// Everything dictation records and streams is mono at this rate.
inline constexpr std::uint32_t kDictationSampleRate = 16000;

// What the overlay shows.
enum class Phase { recording, processing };
constexpr auto json_schema(json::tag<Phase>) {
  return json::string_enum<Phase>({{"recording", Phase::recording}, {"processing", Phase::processing}});
}

// The result of stop_recording; `transcript` is always written, null when there is no text.
struct RecordedAudio {
  std::string file_path;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> transcript;
  bool operator==(const RecordedAudio&) const = default;
};
constexpr auto json_schema(json::tag<RecordedAudio>) {
  return json::record<RecordedAudio>("RecordedAudio", json::field("filePath", &RecordedAudio::file_path),
                                     json::field("durationMs", &RecordedAudio::duration_ms),
                                     json::field("transcript", &RecordedAudio::transcript));
}

// How the live preview reaches the user's provider. `api_key` is a credential: it is never written
// to a log or an error text.
struct PreviewConfig {
  std::string provider;
  std::string base_url;
  std::string api_key;
  tessarin_interface::ListenParams params;
  bool operator==(const PreviewConfig&) const = default;
};
constexpr auto json_schema(json::tag<PreviewConfig>) {
  return json::record<PreviewConfig>("PreviewConfig", json::field("provider", &PreviewConfig::provider),
                                     json::field("baseUrl", &PreviewConfig::base_url),
                                     json::field("apiKey", &PreviewConfig::api_key),
                                     json::field("params", &PreviewConfig::params));
}

// The `preview` argument: absent or null is no preview; otherwise an object with all four keys (others
// ignored) or an array of the four values in order. The error is the reader's text, which names keys
// and types but never echoes a value.
std::expected<std::optional<PreviewConfig>, std::string> read_preview_config(const nlohmann::json* preview);

// One message of the updates channel of start_system_recording, tagged by `type`.
struct AmplitudeUpdate {
  double amplitude = 0;  // a value that is not finite is written as null
};
constexpr auto json_schema(json::tag<AmplitudeUpdate>) {
  return json::record<AmplitudeUpdate>("variant RecordingUpdate::amplitude",
                                       json::field("amplitude", &AmplitudeUpdate::amplitude));
}
struct TranscriptUpdate {
  std::string text;
  std::string partial;
  bool operator==(const TranscriptUpdate&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptUpdate>) {
  return json::record<TranscriptUpdate>("variant RecordingUpdate::transcript",
                                        json::field("text", &TranscriptUpdate::text),
                                        json::field("partial", &TranscriptUpdate::partial));
}
struct PreviewUnavailableUpdate {};
struct RecordingUpdate : std::variant<AmplitudeUpdate, TranscriptUpdate, PreviewUnavailableUpdate> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<RecordingUpdate>) {
  return json::internally_tagged<RecordingUpdate>("RecordingUpdate", "type",
                                                  json::alternative<AmplitudeUpdate>("amplitude"),
                                                  json::alternative<TranscriptUpdate>("transcript"),
                                                  json::unit<PreviewUnavailableUpdate>("previewUnavailable"));
}

// The message's JSON text: `type` first, then the kind's keys.
std::string write_recording_update(const RecordingUpdate& update);

}  // namespace dictation
