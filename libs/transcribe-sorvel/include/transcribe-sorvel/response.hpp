#pragma once
// The engine's local base URL (and the loopback servers that run its models), the metadata heading
// its results, and the assembly of its per-channel results into a file-transcription result, words
// timed along the speaker turns or spread evenly. These work on every platform.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/stream.hpp>

#include "transcribe-sorvel/model.hpp"

namespace transcribe_sorvel {

inline constexpr std::string_view kSorvelBaseUrl = "sorvel://local";

// The URL, trailing slashes removed, is exactly "sorvel://local".
bool is_sorvel_base_url(std::string_view base_url);

// "http://" or "https://" (lower case) whose host is "localhost" in any case, an IPv4 address
// 127.x.x.x or the IPv6 address ::1 (user info and port ignored). Names that merely resolve to a
// loopback address do not count.
bool is_loopback_http_url(std::string_view url);

// The model when the id parses and the base URL is the engine's or a loopback http URL.
std::optional<SorvelModel> sorvel_model_for_base_url(std::string_view base_url, std::string_view model_id);

struct SorvelTextSpan {
  std::string text;
  double start = 0;   // seconds from the start of the audio
  double length = 0;  // seconds
};

struct SpeechTurn {
  double start = 0;
  double end = 0;
  std::uint64_t speaker = 0;
  bool operator==(const SpeechTurn&) const = default;
};

struct SorvelChannelResult {
  std::string transcript;
  std::vector<SorvelTextSpan> spans;
  std::vector<SpeechTurn> turns;  // from diarization; may be empty
  double duration = 0;
};

// Fresh UUIDs, model_info <model id> / "0.0.9" / "sorvel", extra started now.
tessarin_interface::StreamMetadata sorvel_metadata(SorvelModel model);

// Seconds one token gets when nothing else times it.
inline constexpr double kSecondsPerToken = 0.4;

// One word per token, the total length shared evenly from `start`; no speaker.
std::vector<tessarin_interface::BatchWord> spread_tokens_evenly(std::string_view text, double start, double length,
                                                                std::int32_t channel);

// One word per token of a span, laid along the speech of the turns inside the span's window: no
// word in silence, each word inside the turn holding its midpoint and naming its speaker. Without
// speech in the window, the even spread (no speaker).
std::vector<tessarin_interface::BatchWord> align_tokens_to_speech(std::string_view text, double span_start,
                                                                  double span_length, std::int32_t channel,
                                                                  const std::vector<SpeechTurn>& turns);

// One channel per result (one empty channel when there is none), transcripts normalised, words timed
// per span; timing_source "diarized_speech" when any channel has turns, else "synthetic_text".
tessarin_interface::BatchResponse sorvel_batch_response(SorvelModel model, std::vector<SorvelChannelResult> channels);

}  // namespace transcribe_sorvel
