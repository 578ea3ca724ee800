#include "audio-chunking/session.hpp"

#include <audio-test/speech.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace audio_chunking {
namespace {

// Probabilities from a script, one per frame; 0 once the script is used up.
struct ScriptedModel : VadModel {
  std::shared_ptr<std::deque<std::expected<float, VadError>>> script;
  std::expected<float, VadError> predict(std::span<const float> frame, std::uint32_t rate) override {
    if (rate != 16000) return std::unexpected(VadError{VadError::Kind::InvalidInput, "sampling rate must be 16kHz"});
    if (frame.size() != 512)
      return std::unexpected(VadError{VadError::Kind::InvalidInput,
                                      "input chunk must be 512 samples, got " + std::to_string(frame.size())});
    if (script->empty()) return 0.0f;
    auto p = script->front();
    script->pop_front();
    return p;
  }
};

struct Scripted {
  std::shared_ptr<std::deque<std::expected<float, VadError>>> script = std::make_shared<std::deque<std::expected<float, VadError>>>();
  VadModelFactory factory() {
    return [s = script]() -> std::expected<std::unique_ptr<VadModel>, VadError> {
      auto model = std::make_unique<ScriptedModel>();
      model->script = s;
      return model;
    };
  }
  void add(std::size_t frames, float p) {
    for (std::size_t i = 0; i < frames; ++i) script->push_back(p);
  }
};

// Samples whose value is their own index, so chunk contents show where they came from.
std::vector<float> ramp(std::uint64_t from, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(from + i);
  return out;
}

std::vector<SpeechChunkEvent> feed(SpeechChunkingSession& session, std::uint64_t& position, std::size_t frames) {
  std::vector<SpeechChunkEvent> all;
  for (std::size_t f = 0; f < frames; ++f) {
    auto events = session.process(ramp(position, 512));
    position += 512;
    EXPECT_TRUE(events);
    for (auto& e : *events) all.push_back(std::move(e));
  }
  return all;
}

TEST(SpeechChunkingSession, OneSpeechFrameThenSilenceWithTheDefaults) {
  Scripted model;
  model.add(5, 0.0f);   // idle
  model.add(1, 0.9f);   // speech: the frame ends at 3072
  model.add(10, 0.1f);  // silence
  auto session = SpeechChunkingSession::create({}, model.factory());
  ASSERT_TRUE(session);
  std::uint64_t position = 0;
  auto events = feed(*session, position, 10);
  ASSERT_EQ(events.size(), 1u);  // the fifth frame of the candidate confirms it
  EXPECT_EQ(std::get<SpeechStarted>(events[0]).start, 3072u - 2400);
  events = feed(*session, position, 1);
  ASSERT_EQ(events.size(), 1u);
  const auto& chunk = std::get<Chunk>(events[0]);
  EXPECT_EQ(chunk.start, 672u);
  EXPECT_EQ(chunk.end, 3072u);
  EXPECT_EQ(chunk.speech_samples, 512u);
  ASSERT_EQ(chunk.samples.size(), 2400u);
  EXPECT_EQ(chunk.samples.front(), 672.0f);
  EXPECT_EQ(chunk.samples.back(), 3071.0f);
}

TEST(SpeechChunkingSession, AShortCandidateIsDropped) {
  Scripted model;
  model.add(1, 0.9f);
  SpeechChunkingConfig config;
  config.redemption_time = {0, 100'000'000};
  config.min_speech_time = {0, 300'000'000};
  auto session = SpeechChunkingSession::create(config, model.factory());
  ASSERT_TRUE(session);
  std::uint64_t position = 0;
  EXPECT_TRUE(feed(*session, position, 20).empty());
  EXPECT_TRUE(session->finish({}).empty());
}

TEST(SpeechChunkingSession, ContinuousSpeechIsCutAt25Seconds) {
  Scripted model;
  model.add(30 * 16000 / 512, 0.95f);
  auto session = SpeechChunkingSession::create({}, model.factory());
  ASSERT_TRUE(session);
  std::uint64_t position = 0;
  auto events = feed(*session, position, 30 * 16000 / 512);
  ASSERT_EQ(events.size(), 2u);
  const auto& first = std::get<Chunk>(events[1]);
  EXPECT_EQ(first.start, 0u);
  // The cut lies 150 ms before the position where the chunk reached 25 s.
  const std::uint64_t reached = (400000 + 511) / 512 * 512;
  EXPECT_EQ(first.end, reached - 2400);
  EXPECT_EQ(first.samples.size(), first.end);
  // The buffer keeps only what the open chunk still needs.
  EXPECT_LE(session->buffered(), position - first.end);
  auto last = session->finish(ramp(position, 100));
  ASSERT_EQ(last.size(), 1u);
  const auto& rest = std::get<Chunk>(last[0]);
  EXPECT_EQ(rest.start, first.end);
  EXPECT_EQ(rest.end, position + 100);
  EXPECT_EQ(rest.samples.back(), static_cast<float>(position + 99));
}

TEST(SpeechChunkingSession, YoungChunksEndAtWeakerPauses) {
  // Speech, then 0.7 for a while: silent below 3 s (threshold 0.8), so the chunk closes early.
  Scripted model;
  model.add(1, 0.9f);
  model.add(20, 0.7f);
  auto session = SpeechChunkingSession::create({}, model.factory());
  ASSERT_TRUE(session);
  std::uint64_t position = 0;
  auto events = feed(*session, position, 21);
  ASSERT_GE(events.size(), 2u);  // 0.7 is above the start threshold: later candidates follow
  EXPECT_TRUE(std::holds_alternative<SpeechStarted>(events[0]));
  EXPECT_EQ(std::get<Chunk>(events[1]).end, 512u);

  // After 20 s of speech, 0.7 no longer counts as silence.
  Scripted old;
  old.add(21 * 16000 / 512, 0.9f);
  old.add(20, 0.7f);
  auto long_session = SpeechChunkingSession::create({}, old.factory());
  position = 0;
  events = feed(*long_session, position, 21 * 16000 / 512 + 20);
  EXPECT_EQ(events.size(), 1u);  // only the start: no chunk closed
}

TEST(SpeechChunkingSession, FewerThanOneFrameClassifiesNothing) {
  Scripted model;
  model.add(1, 0.9f);
  auto session = SpeechChunkingSession::create({}, model.factory());
  auto events = session->process(ramp(0, 511));
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());
  EXPECT_EQ(model.script->size(), 1u);
}

TEST(SpeechChunkingSession, ConfigurationAndModelErrors) {
  auto text_of = [](SpeechChunkingConfig config) {
    Scripted model;
    auto session = SpeechChunkingSession::create(config, model.factory());
    return session ? std::string() : session.error().to_string();
  };
  const std::string prefix = "Invalid speech chunking config: ";
  SpeechChunkingConfig c;
  c.negative_speech_threshold = 0.6f;
  EXPECT_EQ(text_of(c), prefix + "negative_speech_threshold must be <= positive_speech_threshold");
  c = {};
  c.positive_speech_threshold = std::nanf("");
  EXPECT_EQ(text_of(c), prefix + "positive_speech_threshold must be between 0.0 and 1.0");
  c = {};
  c.max_negative_threshold = 0.2f;
  EXPECT_EQ(text_of(c), prefix + "max_negative_threshold must be >= negative_speech_threshold");
  c = {};
  c.min_speech_time = {0, 0};
  EXPECT_EQ(text_of(c), prefix + "min_speech_time must be greater than zero");
  c = {};
  c.target_chunk_duration = {3, 0};
  EXPECT_EQ(text_of(c), prefix + "target_chunk_duration must be greater than min_chunk_duration");
  c = {};
  c.max_chunk_duration = {20, 0};
  EXPECT_EQ(text_of(c), prefix + "max_chunk_duration must be greater than target_chunk_duration");
  c = {};
  c.redemption_time = {26, 0};
  EXPECT_EQ(text_of(c), prefix + "max_chunk_duration must exceed redemption_time and pre_speech_pad");

  Scripted failing;
  failing.script->push_back(std::unexpected(VadError{VadError::Kind::Ort, "broken"}));
  auto session = SpeechChunkingSession::create({}, failing.factory());
  auto events = session->process(ramp(0, 512));
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().to_string(), "Failed to process speech chunking audio: ort error: broken");
}

TEST(SpeechChunkingSession, TheEmbeddedModelCutsAChunkWhereTheSpeechIs) {
  test_support::TempDir dir;
  auto speech = audio_test::spoken_16k(dir.path());
  if (!speech) GTEST_SKIP() << "espeak-ng is not available";
  // Two seconds of silence, the sentence, three seconds of silence.
  std::vector<float> audio(32000, 0.0f);
  audio.insert(audio.end(), speech->begin(), speech->end());
  audio.resize(audio.size() + 48000, 0.0f);
  std::uint64_t first = 0, last = 0;
  for (std::uint64_t i = 0; i < audio.size(); ++i) {
    if (std::abs(audio[i]) < 0.02f) continue;
    if (!first) first = i;
    last = i;
  }

  auto session = SpeechChunkingSession::create({});
  ASSERT_TRUE(session) << session.error().to_string();
  auto events = session->process(audio);
  ASSERT_TRUE(events) << events.error().to_string();
  auto tail = session->finish({});
  events->insert(events->end(), tail.begin(), tail.end());
  std::vector<Chunk> chunks;
  for (auto& e : *events)
    if (auto* c = std::get_if<Chunk>(&e)) chunks.push_back(std::move(*c));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_GE(chunks[0].start + 8000, first) << "at most half a second early (the pre-speech padding)";
  EXPECT_LE(chunks[0].start, first + 4800) << "at most 0.3 s late";
  EXPECT_GE(chunks[0].end + 4800, last);
  EXPECT_LE(chunks[0].end, last + 16000);
}

TEST(ChunkStream, RefusesOtherRatesAndStreamsFramesThenEvents) {
  test_support::TempDir dir;
  {
    auto writer = audio_utils::WavWriter::create(dir.path() / "a.wav", {.channels = 1, .sample_rate = 44100});
    ASSERT_TRUE(writer->write_float(0.0f));
  }
  auto other_rate = audio_utils::AudioDecoder::open_file(dir.path() / "a.wav");
  ASSERT_TRUE(other_rate);
  std::vector<ChunkStreamItem> items;
  Scripted model;
  run_chunk_stream(*other_rate, {0, 150'000'000}, [&](ChunkStreamItem item) { items.push_back(std::move(item)); },
                   model.factory());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<SpeechChunkingError>(items[0]).to_string(),
            "Unsupported sample rate: expected 16000 Hz, got 44100");

  {
    auto writer = audio_utils::WavWriter::create(dir.path() / "b.wav", {.channels = 2, .sample_rate = 16000});
    for (int i = 0; i < 1100; ++i) {
      ASSERT_TRUE(writer->write_float(static_cast<float>(i)));
      ASSERT_TRUE(writer->write_float(-1.0f));
    }
  }
  auto source = audio_utils::AudioDecoder::open_file(dir.path() / "b.wav");
  ASSERT_TRUE(source);
  items.clear();
  model.add(1, 0.9f);
  run_chunk_stream(*source, {0, 150'000'000}, [&](ChunkStreamItem item) { items.push_back(std::move(item)); },
                   model.factory());
  // Two frames of 512 and the last 76 samples; the candidate is never confirmed, so no event.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<std::vector<float>>(items[0]).size(), 512u);
  EXPECT_EQ(std::get<std::vector<float>>(items[1])[0], 512.0f);  // first channel only
  EXPECT_EQ(std::get<std::vector<float>>(items[2]).size(), 76u);
}

}  // namespace
}  // namespace audio_chunking
