#include "transcription-plugin/voiceprint_spans.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>
#include <base/log.hpp>
#include <embedding/embedder.hpp>
#include <json/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace transcription_plugin {

constexpr auto json_schema(json::tag<StoredWord>) {
  return json::record<StoredWord>("StoredWord", json::field("id", &StoredWord::id).or_default(),
                                  json::field("start_ms", &StoredWord::start_ms).or_default(),
                                  json::field("end_ms", &StoredWord::end_ms).or_default(),
                                  json::field("channel", &StoredWord::channel).or_default(),
                                  json::field("speaker_index", &StoredWord::speaker_index).or_default());
}

constexpr auto json_schema(json::tag<StoredHint>) {
  return json::record<StoredHint>("StoredHint", json::field("word_id", &StoredHint::word_id).or_default(),
                                  json::field("type", &StoredHint::type).or_default(),
                                  json::field("value", &StoredHint::value).or_default());
}

namespace {

constexpr std::string_view kTarget = "transcription::voiceprints";
constexpr std::int64_t kSamplesPerMs = 16;

template <class T>
std::expected<std::vector<T>, std::string> read_array(std::string_view text) {
  auto read = json::from_text<std::vector<T>>(text);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::optional<std::int64_t> hint_speaker_index(const nlohmann::json& value) {
  nlohmann::json parsed;
  const nlohmann::json* object = &value;
  if (value.is_string()) {
    auto text = json::from_text<nlohmann::json>(value.get_ref<const std::string&>());
    if (!text) return std::nullopt;
    parsed = std::move(*text);
    object = &parsed;
  }
  if (!object->is_object()) return std::nullopt;
  auto member = object->find("speaker_index");
  if (member == object->end()) return std::nullopt;
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
  if (member->is_number_unsigned() && member->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(member->get<std::uint64_t>());
  return std::nullopt;
}

std::uint64_t sample_of(std::int64_t ms) {
  if (ms <= 0) return 0;
  if (ms > std::numeric_limits<std::int64_t>::max() / kSamplesPerMs) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms * kSamplesPerMs);
}

class EmbeddedModel final : public SpanEmbedder {
 public:
  explicit EmbeddedModel(embedding::SpeakerEmbedder embedder) : embedder_(std::move(embedder)) {}
  std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) override {
    auto vector = embedding::embedding_compute(embedder_, samples);
    if (!vector) return std::unexpected(vector.error().text());
    return std::move(*vector);
  }

 private:
  embedding::SpeakerEmbedder embedder_;
};

}  // namespace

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
    if (word.id) {
      if (auto found = overrides.find(*word.id); found != overrides.end()) index = found->second;
    }
    intervals.push_back({SpeakerKey{word.channel, index}, stored_time_ms(word.start_ms), stored_time_ms(word.end_ms)});
  }
  return embedding::select_speaker_spans(intervals, embedding::SpanSelectionConfig{});
}

void collect_span_samples(std::span<const SpeakerSpan> spans, std::span<const std::span<const float>> channels,
                          std::uint64_t position, std::vector<std::vector<float>>& buffers) {
  if (channels.empty() || spans.empty()) return;
  const std::size_t length = channels[0].size();
  if (length == 0) return;
  const std::size_t count = channels.size();
  std::vector<float> mix;  // the average of all channels, made when a span first needs it
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& span = spans[i];
    const std::uint64_t begin = std::max(sample_of(span.start_ms), position);
    const std::uint64_t end = std::min(sample_of(span.end_ms), position + length);
    if (begin >= end) continue;
    std::span<const float> source;
    if (count == 1) {
      source = channels[0];
    } else if (span.speaker.channel >= 0 && static_cast<std::uint64_t>(span.speaker.channel) < count) {
      source = channels[static_cast<std::size_t>(span.speaker.channel)];
    } else {
      if (mix.empty()) {
        mix.assign(length, 0.0f);
        for (const auto& channel : channels)
          for (std::size_t f = 0; f < length; ++f) mix[f] += channel[f];
        for (auto& sample : mix) sample /= static_cast<float>(count);
      }
      source = mix;
    }
    const auto from = source.begin() + static_cast<std::ptrdiff_t>(begin - position);
    buffers[i].insert(buffers[i].end(), from, from + static_cast<std::ptrdiff_t>(end - begin));
  }
}

OpenSpanEmbedder embedded_span_embedder() {
  return []() -> std::expected<std::unique_ptr<SpanEmbedder>, std::string> {
    auto loaded = embedding::embedding_model_load();
    if (!loaded) return std::unexpected(loaded.error().text());
    return std::make_unique<EmbeddedModel>(std::move(*loaded));
  };
}

std::expected<std::vector<EmbeddedSpeakerSpan>, std::string> embed_session_audio_spans(
    const std::filesystem::path& audio_path, std::vector<SpeakerSpan> spans, const OpenSpanEmbedder& open_embedder) {
  auto decoder = audio_utils::AudioDecoder::open_file(audio_path);
  if (!decoder) return std::unexpected(decoder.error().to_string());

  std::vector<std::vector<float>> buffers(spans.size());
  std::uint64_t position = 0;
  auto decoded = audio_utils::decode_in_chunks<audio_utils::AudioUtilsError>(
      std::move(*decoder), 16000, [&](audio_utils::ChunkView block) -> std::expected<void, audio_utils::AudioUtilsError> {
        collect_span_samples(spans, block, position, buffers);
        if (!block.empty()) position += block[0].size();
        return {};
      });
  if (!decoded) return std::unexpected(decoded.error().to_string());

  auto embedder = open_embedder();
  if (!embedder) return std::unexpected(embedder.error());
  std::vector<EmbeddedSpeakerSpan> out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (buffers[i].empty()) continue;
    auto vector = (*embedder)->embed(buffers[i]);
    if (!vector) {
      base::log::warn(kTarget, "voiceprint_embedding_failed", {{"error", vector.error()}});
    } else if (*vector) {
      out.push_back({spans[i], std::move(**vector)});
    }
    buffers[i] = {};
  }
  return out;
}

}  // namespace transcription_plugin
