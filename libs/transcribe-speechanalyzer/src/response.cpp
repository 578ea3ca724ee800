#include "transcribe-speechanalyzer/response.hpp"

#include <base/utf8.hpp>
#include <json/write.hpp>

#include <chrono>
#include <cmath>
#include <limits>

namespace transcribe_speechanalyzer {

namespace ti = tessarin_interface;

std::string_view without_trailing_slashes(std::string_view url) {
  // '/' is ASCII and never part of a longer UTF-8 sequence, so dropping bytes drops code points.
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

bool is_apple_speech_base_url(std::string_view base_url) {
  return without_trailing_slashes(base_url) == kAppleSpeechBaseUrl;
}

std::optional<AppleSpeechModel> apple_speech_model_for_base_url(std::string_view base_url, std::string_view model_id) {
  if (model_id != kAppleSpeechModelId || !is_apple_speech_base_url(base_url)) return std::nullopt;
  return AppleSpeechModel::AppleSpeech;
}

std::vector<std::string_view> white_space_tokens(std::string_view text) {
  return base::unicode_white_space_tokens(text);
}

std::string normalize_transcript_text(std::string_view text) {
  std::string out;
  for (const auto token : white_space_tokens(text)) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

std::uint64_t now_unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return static_cast<std::uint64_t>(millis);  // a signed count never exceeds the u64 range
}

ti::StreamExtraMembers extra_with_started_unix_millis(std::uint64_t millis) {
  return {{"started_unix_millis", nlohmann::json(millis)}};
}

ti::StreamMetadata apple_speech_metadata() {
  auto metadata = ti::stream_metadata_default();
  metadata.model_info = {.name = "apple-speech", .version = "1", .arch = "apple-speech"};
  metadata.extra = extra_with_started_unix_millis(now_unix_millis());
  return metadata;
}

nlohmann::json batch_metadata_json(const ti::StreamMetadata& metadata, double duration, std::size_t channels,
                                   std::string_view timing_source) {
  nlohmann::json out;
  try {
    out = json::to_value(metadata);
  } catch (const std::exception&) {
    out = nullptr;
  }
  if (!out.is_object()) out = nlohmann::json::object();
  out["duration"] = std::isfinite(duration) ? nlohmann::json(duration) : nlohmann::json(nullptr);
  out["channels"] = static_cast<std::uint64_t>(channels);
  out["timing_source"] = std::string(timing_source);
  return out;
}

double longer_duration(double running, double duration) {
  if (std::isnan(duration)) return running;
  return std::max(running, duration);
}

ti::BatchResponse apple_speech_batch_response(std::vector<AppleSpeechChannelResult> channels) {
  if (channels.empty()) channels.push_back({.transcript = {}, .words = {}, .duration = kMinimumSeconds});
  double total = kMinimumSeconds;
  for (const auto& channel : channels) total = longer_duration(total, channel.duration);

  ti::BatchResponse response;
  response.metadata = batch_metadata_json(apple_speech_metadata(), total, channels.size(), "native");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    auto& channel = channels[i];
    ti::BatchAlternatives alternative{.transcript = normalize_transcript_text(channel.transcript), .confidence = 1.0};
    alternative.words.reserve(channel.words.size());
    for (auto& word : channel.words) {
      const double shortest_end = word.start + kMinimumSeconds;
      ti::BatchWord out;
      out.punctuated_word = word.text;
      out.word = std::move(word.text);
      out.start = word.start;
      out.end = std::isnan(word.end) ? shortest_end : std::max(word.end, shortest_end);
      out.confidence = word.confidence.value_or(1.0);
      out.channel = static_cast<std::int32_t>(i);
      alternative.words.push_back(std::move(out));
    }
    response.results.channels.push_back({.alternatives = {std::move(alternative)}});
  }
  return response;
}

}  // namespace transcribe_speechanalyzer
