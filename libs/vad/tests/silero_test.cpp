// The detector on the real Silero model, against espeak-ng speech and silence.
#include <vad/silero.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <audio-test/speech.hpp>
#include <test-support/temp_dir.hpp>

namespace vad {
namespace {

SileroVad detector() {
  auto v = silero_vad_new();
  if (!v) throw std::runtime_error(v.error().to_string());
  return std::move(*v);
}

class SileroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spoken = audio_test::spoken_16k(dir_.path());
    if (!spoken) GTEST_SKIP() << "espeak-ng is not available";
    speech_ = std::move(*spoken);
  }
  test_support::TempDir dir_;
  std::vector<float> speech_;  // 16 kHz mono
};

TEST_F(SileroTest, SpeechIsLikelyAndSilenceIsNot) {
  auto v = detector();
  float top = 0;
  for (std::size_t at = 0; at + kChunkSamples <= speech_.size(); at += kChunkSamples) {
    auto p = v.predict(std::span(speech_).subspan(at, kChunkSamples), 16000);
    ASSERT_TRUE(p) << p.error().to_string();
    top = std::max(top, *p);
  }
  EXPECT_GT(top, 0.5f);

  auto quiet = detector();
  const std::vector<float> silence(kChunkSamples, 0.0f);
  for (int i = 0; i < 30; ++i) EXPECT_LT(*quiet.predict(silence, 16000), 0.2f) << i;
}

TEST_F(SileroTest, RefusalsContextAndState) {
  auto v = detector();
  const auto chunk = std::span(speech_).subspan(8000, kChunkSamples);
  EXPECT_TRUE(std::all_of(v.context().begin(), v.context().end(), [](float x) { return x == 0; }))
      << "a new detector's first chunk sees 64 zeros";

  struct Case {
    std::size_t length;
    std::uint32_t rate;
    std::string expected;
  } cases[] = {
      {512, 8000, "invalid input: sampling rate must be 16kHz"},
      {512, 44100, "invalid input: sampling rate must be 16kHz"},
      {480, 16000, "invalid input: input chunk must be 512 samples, got 480"},
  };
  for (const auto& c : cases) {
    auto p = v.predict(std::span(speech_).subspan(8000, c.length), c.rate);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, SileroVadError::Kind::InvalidInput);
    EXPECT_EQ(p.error().to_string(), c.expected);
    EXPECT_TRUE(std::all_of(v.context().begin(), v.context().end(), [](float x) { return x == 0; })) << "untouched";
  }

  // Two detectors agree; after a call the context is the chunk's samples 448..511, and the same chunk
  // again runs with that context and the new state.
  auto other = detector();
  const float first = *v.predict(chunk, 16000);
  EXPECT_EQ(*other.predict(chunk, 16000), first);
  EXPECT_TRUE(std::equal(v.context().begin(), v.context().end(), chunk.begin() + 448));
  const float again = *v.predict(chunk, 16000);
  auto fresh = detector();
  EXPECT_EQ(*fresh.predict(chunk, 16000), first);
  EXPECT_NE(again, first) << "the second call saw the first call's context and state";
}

TEST(SileroLoadTest, CorruptModelIsAnOnnxError) {
  auto v = silero_vad_new(std::vector<std::byte>(16, std::byte{3}));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, SileroVadError::Kind::Onnx);
  EXPECT_TRUE(v.error().to_string().starts_with("onnx error: ")) << v.error().to_string();
}

}  // namespace
}  // namespace vad
