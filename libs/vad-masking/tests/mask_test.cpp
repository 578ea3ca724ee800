#include "vad-masking/mask.hpp"

#include <audio-test/signals.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace vad_masking {
namespace {

// Answers from a script, recording the frames it was asked about.
struct ScriptedDetector : VoiceDetector {
  std::deque<std::expected<bool, int>> answers;
  std::vector<std::vector<std::int16_t>>* asked;
  explicit ScriptedDetector(std::vector<std::vector<std::int16_t>>* log) : asked(log) {}
  std::expected<bool, int> is_speech(std::span<const std::int16_t> frame) override {
    asked->emplace_back(frame.begin(), frame.end());
    if (answers.empty()) return false;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

bool all_zero(std::span<const float> piece) {
  return std::all_of(piece.begin(), piece.end(), [](float s) { return s == 0.0f; });
}

TEST(FrameSize, ChosenFromTheFirstBuffer) {
  struct Case {
    std::size_t n, size;
  };
  for (auto c : {Case{960, 480}, Case{1000, 160}, Case{100, 160}, Case{640, 320}, Case{480, 480}, Case{300, 320},
                 Case{470, 480}})
    EXPECT_EQ(choose_frame_size(c.n), c.size) << c.n;
}

TEST(StreamingVadMask, SilenceAfterTheHangoverIsZeroed) {
  std::vector<std::vector<std::int16_t>> asked;
  StreamingVadMask mask({}, std::make_unique<ScriptedDetector>(&asked));
  // Below the energy gate: the detector is never asked.
  for (std::size_t i = 0; i < 10; ++i) {
    std::vector<float> quiet(160, 0.0001f);
    mask.process(quiet);
    EXPECT_EQ(all_zero(quiet), i >= 6) << "piece " << i;
  }
  EXPECT_TRUE(asked.empty());
}

TEST(StreamingVadMask, SpeechThenSixPiecesOfHangoverAcrossBuffers) {
  std::vector<std::vector<std::int16_t>> asked;
  auto detector = std::make_unique<ScriptedDetector>(&asked);
  detector->answers = {true, false, false, false, false, false, false, false, false, std::unexpected(-1)};
  StreamingVadMask mask({.hangover_frames = 6, .energy_threshold = 0.0005f, .start_in_speech = false},
                        std::move(detector));
  std::vector<float> first(100, 1.0f);  // frame size 160; the short piece is padded for the detector
  mask.process(first);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 160u);
  EXPECT_EQ(asked[0][0], 32767);  // full scale, not an overflowed value
  EXPECT_EQ(asked[0][159], 0);
  EXPECT_FALSE(all_zero(first));

  std::vector<float> loud(480 * 3, 0.3f);  // nine pieces of 160: no, no, ... then an error
  mask.process(loud);
  for (std::size_t i = 0; i < 9; ++i) {
    const bool expect_zero = i == 6 || i == 7;  // six pieces of hangover pass, then two are zeroed
    EXPECT_EQ(all_zero(std::span(loud).subspan(i * 160, 160)), expect_zero) << "piece " << i;
  }
}

TEST(StreamingVadMask, TheWebRtcDetectorPassesVoicedSoundUnchanged) {
  // A mix of voiced harmonics passes; kept samples are never changed.
  std::vector<float> voice(16000, 0.0f);
  for (double f : {180.0, 360.0, 540.0, 720.0, 1100.0}) {
    auto h = audio_test::sine(f, 16000, 16000, 0.08f);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] += h[i] * static_cast<float>(0.5 + 0.5 * std::sin(i / 800.0));
  }
  auto copy = voice;
  StreamingVadMask mask({.hangover_frames = 6, .energy_threshold = 0.0005f, .start_in_speech = true});
  mask.process(copy);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < copy.size(); i += 320) {
    if (!all_zero(std::span(copy).subspan(i, 320))) {
      ++kept;
      EXPECT_EQ(copy[i], voice[i]);
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(mask.frame_size(), 320u);
}

}  // namespace
}  // namespace vad_masking
