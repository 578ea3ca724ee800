#include "transcription-plugin/voiceprint_spans.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>
#include <base/log.hpp>
#include <embedding/embedder.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace transcription_plugin {

namespace {

constexpr std::string_view kTarget = "transcription::voiceprints";
constexpr std::int64_t kSamplesPerMs = 16;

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
