#pragma once
// The engine's local base URL, the metadata heading its results and the assembly of its per-channel
// results into a file-transcription result. These work on every platform; only the engine is absent.
// The text, clock and metadata helpers here are shared with the other on-device engine's bridge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/stream.hpp>

#include "transcribe-speechanalyzer/model.hpp"

namespace transcribe_speechanalyzer {

inline constexpr std::string_view kAppleSpeechBaseUrl = "apple-speech://local";

// The text without every '/' at its end.
std::string_view without_trailing_slashes(std::string_view url);

// The URL, trailing slashes removed, is exactly "apple-speech://local" (no trimming, no case folding).
bool is_apple_speech_base_url(std::string_view base_url);

// The model when the id is exactly "apple-speech" on the engine's base URL; otherwise nothing.
std::optional<AppleSpeechModel> apple_speech_model_for_base_url(std::string_view base_url, std::string_view model_id);

struct AppleSpeechWord {
  std::string text;
  double start = 0;  // seconds from the start of the audio
  double end = 0;
  std::optional<double> confidence;
};

struct AppleSpeechChannelResult {
  std::string transcript;
  std::vector<AppleSpeechWord> words;
  double duration = 0;  // seconds of audio in the channel
};

// The pieces of the text between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> white_space_tokens(std::string_view text);
// The tokens joined by single spaces.
std::string normalize_transcript_text(std::string_view text);

// Wall-clock milliseconds since the Unix epoch: 0 before it, saturating at the largest u64.
std::uint64_t now_unix_millis();
// {"started_unix_millis": millis}.
tessarin_interface::StreamExtraMembers extra_with_started_unix_millis(std::uint64_t millis);

// Fresh UUIDs, model_info apple-speech / "1" / apple-speech, extra started now.
tessarin_interface::StreamMetadata apple_speech_metadata();

// Results never shorter than this many seconds; also the shortest word.
inline constexpr double kMinimumSeconds = 0.05;

// The result metadata: the record as a JSON object (an empty object should that fail) with
// "duration" (null when not finite), "channels" and "timing_source" set over it.
nlohmann::json batch_metadata_json(const tessarin_interface::StreamMetadata& metadata, double duration,
                                   std::size_t channels, std::string_view timing_source);

// The larger of `running` and `duration`; a NaN duration leaves `running` as it is.
double longer_duration(double running, double duration);

// One channel per result (one empty channel when there is none), transcripts normalised, confidence
// 1.0, every word kept and lasting at least 0.05 s; metadata with timing_source "native".
tessarin_interface::BatchResponse apple_speech_batch_response(std::vector<AppleSpeechChannelResult> channels);

}  // namespace transcribe_speechanalyzer
