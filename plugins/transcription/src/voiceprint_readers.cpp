#include "transcription-plugin/voiceprint_spans.hpp"

#include <json/json.hpp>

#include <cmath>
#include <limits>

// The readers of the stored transcript texts; no input or output (fuzzed on their own).
namespace transcription_plugin {

constexpr auto json_schema(json::tag<StoredWord>) {
  return json::record<StoredWord>("StoredWord", json::field("id", &StoredWord::id).or_default(),
                                  json::field("start_ms", &StoredWord::start_ms).or_default(),
                                  json::field("end_ms", &StoredWord::end_ms).or_default(),
                                  json::field("channel", &StoredWord::channel).or_default(),
                                  json::field("speaker_index", &StoredWord::speaker_index).or_default());
}

namespace {

template <class T>
std::expected<std::vector<T>, std::string> read_array(std::string_view text) {
  auto read = json::from_text<std::vector<T>>(text);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::optional<std::int64_t> hint_speaker_index(const nlohmann::json& value) {
  auto object = hint_value_object(value);
  if (!object || !object->is_object()) return std::nullopt;
  auto member = object->find("speaker_index");
  if (member == object->end()) return std::nullopt;
  return json_signed_integer(*member);
}

}  // namespace

std::optional<nlohmann::json> hint_value_object(const nlohmann::json& value) {
  if (!value.is_string()) return value;
  auto parsed = json::from_text<nlohmann::json>(value.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::int64_t> json_signed_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::expected<std::vector<StoredWord>, std::string> read_stored_words(std::string_view words_json) {
  return read_array<StoredWord>(words_json);
}

std::expected<std::vector<StoredHint>, std::string> read_stored_hints(std::string_view speaker_hints_json) {
  return read_array<StoredHint>(speaker_hints_json);
}

std::map<std::string, std::int64_t> provider_speaker_index_overrides(std::span<const StoredHint> hints) {
  std::map<std::string, std::int64_t> overrides;
  for (const auto& hint : hints) {
    if (hint.type != "provider_speaker_index") continue;
    if (auto index = hint_speaker_index(hint.value)) overrides[hint.word_id] = *index;
  }
  return overrides;
}

std::int64_t stored_time_ms(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::expected<std::vector<SpeakerSpan>, std::string> speaker_spans_from_transcript(std::string_view words_json,
                                                                                   std::string_view speaker_hints_json) {
  auto words = read_stored_words(words_json);
  if (!words) return std::unexpected(words.error());
  auto hints = read_stored_hints(speaker_hints_json);
  const auto overrides = hints ? provider_speaker_index_overrides(*hints) : std::map<std::string, std::int64_t>{};

  std::vector<embedding::SpeakerInterval> intervals;
  intervals.reserve(words->size());
  for (const auto& word : *words) {
    std::optional<std::int64_t> index = word.speaker_index;
    if (word.id && !word.id->empty()) {  // an empty id counts as none, as a missing word_id reads empty
      if (auto found = overrides.find(*word.id); found != overrides.end()) index = found->second;
    }
    intervals.push_back({SpeakerKey{word.channel, index}, stored_time_ms(word.start_ms), stored_time_ms(word.end_ms)});
  }
  return embedding::select_speaker_spans(intervals, embedding::SpanSelectionConfig{});
}

}  // namespace transcription_plugin
