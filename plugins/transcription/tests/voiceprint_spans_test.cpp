// Speaker spans of a stored transcript (words, provider hints) and the audio step that cuts them out
// of a recording at 16 kHz, with a fake embedder that reports what it was given.
#include "transcription-plugin/voiceprint_spans.hpp"

#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

// Words of two speakers on channel 1: "a" 0-3000 ms (index 0), "b" 5000-7000 ms (index 1).
constexpr std::string_view kWords =
    R"([{"id":"a","start_ms":0,"end_ms":3000,"channel":1,"speaker_index":0,"text":"x"},
        {"id":"b","start_ms":5000.9,"end_ms":7000,"channel":1,"speaker_index":1}])";

std::vector<SpeakerKey> speakers(const std::vector<SpeakerSpan>& spans) {
  std::vector<SpeakerKey> out;
  for (const auto& span : spans) out.push_back(span.speaker);
  return out;
}

TEST(VoiceprintSpans, ProviderHintsOverrideTheWordsSpeakerIndex) {
  const std::string override_a_object =
      R"([{"id":"h","word_id":"a","type":"provider_speaker_index","value":{"speaker_index":2}}])";
  struct Case {
    std::string hints;
    std::vector<SpeakerKey> speakers;
  };
  const std::vector<SpeakerKey> plain = {{1, 0}, {1, 1}};
  const std::vector<Case> cases = {
      {"[]", plain},
      {"not json", plain},
      {"{\"a\":1}", plain},
      {override_a_object, {{1, 1}, {1, 2}}},
      {R"([{"word_id":"a","type":"provider_speaker_index","value":"{\"speaker_index\":2}"}])", {{1, 1}, {1, 2}}},
      {R"([{"word_id":"a","type":"provider_speaker_index","value":{"speaker_index":2.5}}])", plain},
      {R"([{"word_id":"a","type":"provider_speaker_index","value":"{not json"}])", plain},
      {R"([{"word_id":"a","type":"user_speaker_assignment","value":{"speaker_index":2}}])", plain},
      {R"([{"word_id":"a","type":"provider_speaker_index","value":{"speaker_index":2}},
           {"word_id":"a","type":"provider_speaker_index","value":{"speaker_index":3}}])",
       {{1, 1}, {1, 3}}},  // the later hint wins
      {R"([{"word_id":"a","type":"provider_speaker_index","value":{"speaker_index":-4}}])", {{1, -4}, {1, 1}}},
  };
  for (const auto& c : cases) {
    auto spans = speaker_spans_from_transcript(kWords, c.hints);
    ASSERT_TRUE(spans) << spans.error();
    EXPECT_EQ(speakers(*spans), c.speakers) << c.hints;
  }

  auto spans = speaker_spans_from_transcript(kWords, "[]").value();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].end_ms, 3000);
  EXPECT_DOUBLE_EQ(spans[0].quality_score, 0.3);
  EXPECT_EQ(spans[1].start_ms, 5000);  // truncated

  // A word without an id never takes a hint, even one for the empty word id.
  auto no_id = speaker_spans_from_transcript(R"([{"start_ms":0,"end_ms":2000}])",
                                             R"([{"type":"provider_speaker_index","value":{"speaker_index":5}}])");
  EXPECT_EQ(speakers(no_id.value()), (std::vector<SpeakerKey>{{0, std::nullopt}}));
  auto empty_id = speaker_spans_from_transcript(R"([{"id":"","start_ms":0,"end_ms":2000}])",
                                                R"([{"type":"provider_speaker_index","value":{"speaker_index":5}}])");
  EXPECT_EQ(speakers(empty_id.value()), (std::vector<SpeakerKey>{{0, std::nullopt}}));
}

TEST(VoiceprintSpans, WordsThatDoNotReadAreAnErrorWithTheReadersText) {
  struct Case {
    std::string words;
    std::string error;
  };
  const Case cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"channel":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 15"},
      {R"([{"x":)" + std::string(200, '[') + std::string(200, ']') + "}]", "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    auto spans = speaker_spans_from_transcript(c.words, "[]");
    ASSERT_FALSE(spans) << c.words;
    EXPECT_EQ(spans.error(), c.error);
  }
}

TEST(VoiceprintSpans, StoredTimesTruncateAndSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::int64_t> cases[] = {
      {1.9, 1}, {-1.9, -1}, {std::nan(""), 0}, {1e300, std::numeric_limits<std::int64_t>::max()},
      {-inf, std::numeric_limits<std::int64_t>::min()}, {9223372036854775807.0, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [value, ms] : cases) EXPECT_EQ(stored_time_ms(value), ms) << value;
}

// Reports each span's samples as {count, first sample, last sample}; "fail" spans make an error.
struct ReportingEmbedder final : SpanEmbedder {
  std::expected<std::optional<std::vector<float>>, std::string> embed(std::span<const float> samples) override {
    if (samples.size() < 400) return std::optional<std::vector<float>>{};
    if (samples[0] < -0.5f) return std::unexpected("model failed");
    return std::optional<std::vector<float>>{{static_cast<float>(samples.size()), samples.front(), samples.back()}};
  }
};

OpenSpanEmbedder reporting() {
  return []() -> std::expected<std::unique_ptr<SpanEmbedder>, std::string> { return std::make_unique<ReportingEmbedder>(); };
}

// A float WAV whose channel c holds the constant (c + 1) / 10 for `seconds`.
std::filesystem::path write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                double seconds) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = rate});
  EXPECT_TRUE(writer);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(static_cast<float>(c + 1) / 10.0f);
  EXPECT_TRUE(writer->write_floats(samples));
  EXPECT_TRUE(writer->finalize());
  return path;
}

SpeakerSpan span(std::int64_t channel, std::int64_t start_ms, std::int64_t end_ms) {
  return {SpeakerKey{channel, 0}, start_ms, end_ms, 0.5};
}

TEST(VoiceprintAudio, SpansComeFromTheirChannelOrTheMixAt16kHz) {
  test_support::TempDir dir;
  const auto mono = write_wav(dir.path() / "mono.wav", 1, 16000, 3.0);
  const auto stereo = write_wav(dir.path() / "stereo.wav", 2, 16000, 3.0);
  const std::vector<SpeakerSpan> spans = {span(0, 0, 1000), span(1, 500, 1500), span(2, 1000, 2000)};

  auto from_mono = embed_session_audio_spans(mono, spans, reporting()).value();
  ASSERT_EQ(from_mono.size(), 3u);
  for (const auto& e : from_mono) EXPECT_EQ(e.embedding, (std::vector<float>{16000, 0.1f, 0.1f}));

  auto from_stereo = embed_session_audio_spans(stereo, spans, reporting()).value();
  ASSERT_EQ(from_stereo.size(), 3u);
  EXPECT_EQ(from_stereo[0].embedding, (std::vector<float>{16000, 0.1f, 0.1f}));
  EXPECT_EQ(from_stereo[1].embedding, (std::vector<float>{16000, 0.2f, 0.2f}));
  EXPECT_FLOAT_EQ(from_stereo[2].embedding[1], 0.15f);  // channel 2: the average of both
  EXPECT_EQ(from_stereo[2].span, spans[2]);
}

TEST(VoiceprintAudio, RatesGiveEqualLengthsAndTheEndCutsSpans) {
  test_support::TempDir dir;
  const std::vector<SpeakerSpan> spans = {span(0, 200, 1700), span(0, 2500, 4000), span(0, 5000, 6000)};
  for (std::uint32_t rate : {16000u, 48000u, 16000u + 0u}) {
    const auto file = write_wav(dir.path() / ("r" + std::to_string(rate) + ".wav"), 1, rate, 3.0);
    auto embedded = embed_session_audio_spans(file, spans, reporting()).value();
    ASSERT_EQ(embedded.size(), 2u) << rate;  // the span after the end is dropped silently
    EXPECT_EQ(embedded[0].embedding[0], 1500 * 16) << rate;
    EXPECT_EQ(embedded[1].embedding[0], 500 * 16) << rate;  // the part before the end is kept
  }
}

TEST(VoiceprintAudio, OneFailingEmbeddingWarnsAndTheOthersGoOn) {
  test_support::TempDir dir;
  const auto path = dir.path() / "neg.wav";
  {
    auto writer = audio_utils::WavWriter::create(path, {.channels = 1, .sample_rate = 16000});
    std::vector<float> samples(32000, 0.3f);
    std::fill(samples.begin(), samples.begin() + 16000, -0.9f);
    ASSERT_TRUE(writer->write_floats(samples));
    ASSERT_TRUE(writer->finalize());
  }
  listener_core::testing::LogCapture log;
  auto embedded = embed_session_audio_spans(path, {span(0, 0, 1000), span(0, 1000, 2000), span(0, 1500, 1510)},
                                            reporting());
  ASSERT_TRUE(embedded);
  ASSERT_EQ(embedded->size(), 1u);  // the failing one warns, the 10 ms one gives no vector silently
  EXPECT_EQ(embedded->front().span.start_ms, 1000);
  auto warnings = log.named("voiceprint_embedding_failed");
  ASSERT_EQ(warnings.size(), 1u);

  struct Case {
    std::filesystem::path file;
    OpenSpanEmbedder open;
    std::string error_start;
  };
  const Case cases[] = {
      {dir.path() / "missing.wav", reporting(), "No such file or directory"},
      {write_wav(dir.path() / "ok.wav", 1, 16000, 1.0),
       [] { return std::expected<std::unique_ptr<SpanEmbedder>, std::string>(std::unexpected("no model")); },
       "no model"},
  };
  for (const auto& c : cases) {
    auto failed = embed_session_audio_spans(c.file, {span(0, 0, 1000)}, c.open);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
  }
}

}  // namespace
}  // namespace transcription_plugin
