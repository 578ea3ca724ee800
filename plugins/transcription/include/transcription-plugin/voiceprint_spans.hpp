#pragma once
// A finished transcript's speakers as stretches of audio: the stored words attributed to speakers
// (provider speaker-index hints override the words' own index), the clearest stretches of each
// speaker chosen, and those stretches cut out of the recording at 16 kHz and embedded.
#include <embedding/spans.hpp>
#include <tessarin-client/provider_records.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transcription_plugin {

using embedding::SpeakerKey;
using embedding::SpeakerSpan;

// One element of a transcript's `words_json`; other keys are ignored, missing ones keep these values.
struct StoredWord {
  std::optional<std::string> id;
  double start_ms = 0;
  double end_ms = 0;
  std::int64_t channel = 0;  // 0 the user's microphone, 1 the other side, 2 and up mixed
  std::optional<std::int64_t> speaker_index;
};

// One element of a transcript's `speaker_hints_json`.
using tessarin_client::StoredHint;

// Strict JSON (nesting at most 127); the reader's error text on failure.
std::expected<std::vector<StoredWord>, std::string> read_stored_words(std::string_view words_json);
std::expected<std::vector<StoredHint>, std::string> read_stored_hints(std::string_view speaker_hints_json);

// A hint's value as JSON: a string is read as JSON text (none when it does not read), anything else
// stands as it is.
std::optional<nlohmann::json> hint_value_object(const nlohmann::json& value);
// An integer that fits 64 signed bits; none for fractions, other types and larger numbers.
std::optional<std::int64_t> json_signed_integer(const nlohmann::json& value);

// Word id -> speaker index from the "provider_speaker_index" hints whose value (an object, or JSON
// text holding one) has an integer member "speaker_index"; a later hint for a word wins.
std::map<std::string, std::int64_t> provider_speaker_index_overrides(std::span<const StoredHint> hints);

// A float time of the stored words in whole milliseconds: truncated, NaN 0, saturated at the limits.
std::int64_t stored_time_ms(double value);

// Up to three 1.5-10 s stretches per speaker, in speaker order, each speaker's longest first. Fails only
// when the words do not read; hints that do not read count as none.
std::expected<std::vector<SpeakerSpan>, std::string> speaker_spans_from_transcript(std::string_view words_json,
                                                                                   std::string_view speaker_hints_json);

struct EmbeddedSpeakerSpan {
  SpeakerSpan span;
  std::vector<float> embedding;
};

// What the audio step embeds with; opened once per call, after the recording is decoded.
class SpanEmbedder {
 public:
  virtual ~SpanEmbedder() = default;
  // None when the audio yields nothing usable; an error text otherwise.
  virtual std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) = 0;
};
using OpenSpanEmbedder = std::function<std::expected<std::unique_ptr<SpanEmbedder>, std::string>()>;

// The speaker embedding model embedded in this build.
OpenSpanEmbedder embedded_span_embedder();

// Decodes the recording block by block at 16 kHz and keeps only the spans' samples: a span's channel
// when the recording has it, the only channel of a mono recording, else the average of all channels.
// Spans that get no samples or no embedding are dropped; a failing embedding is logged
// (`voiceprint_embedding_failed`) and dropped. Errors: the file, the decoder, the resampler, the model.
// Blocking and CPU-bound: run it on the blocking pool.
std::expected<std::vector<EmbeddedSpeakerSpan>, std::string> embed_session_audio_spans(
    const std::filesystem::path& audio_path, std::vector<SpeakerSpan> spans,
    const OpenSpanEmbedder& open_embedder = embedded_span_embedder());

// One block of 16 kHz audio (one slice per channel, all of one length) that begins at sample `position`
// appended to the spans' buffers (buffers[i] belongs to spans[i]).
void collect_span_samples(std::span<const SpeakerSpan> spans, std::span<const std::span<const float>> channels,
                          std::uint64_t position, std::vector<std::vector<float>>& buffers);

}  // namespace transcription_plugin
