#include <pyannote-local/turns.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace pyannote_local {
namespace {

using Frames = std::vector<FrameSpeakers>;
constexpr FrameSpeakers kNone{0, 0, 0}, kFirst{1, 0, 0}, kBoth{1, 1, 0};

double t(std::uint64_t frame) { return (270.0 * frame + 721) / 16000; }

std::vector<DiarizedSpeaker> speakers(std::size_t n) {
  std::vector<DiarizedSpeaker> s;
  for (std::size_t c = 0; c < n; ++c) s.push_back({{static_cast<float>(c)}, std::nullopt, c});
  return s;
}

TEST(TurnsTest, GlobalFrameCount) {
  EXPECT_EQ(global_frame_count(0), 589u);
  EXPECT_EQ(global_frame_count(160000), 589u);
  EXPECT_EQ(global_frame_count(28'800'000), (28'800'000u - 721) / 270);
}

TEST(TurnsTest, HalfOfTheCoveringWindowsMakeAFrameActive) {
  // Step of one frame: window w's frame k is global frame w + k. Cluster 0 speaks in window 0 only.
  const std::vector<Frames> windows{{kFirst, kFirst, kFirst}, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
  const std::vector<WindowEmbedding> e{{{1}, 0, 0, true}};
  auto r = build_diarized_turns(160000, 270, windows, e, std::vector<std::uint64_t>{0}, speakers(1), 0, 0);
  // Frame 0: 1 of 1; frame 1: 1 of 2 (active); frame 2: 1 of 3 (not).
  EXPECT_EQ(r.turns, (std::vector<DiarizedTurn>{{t(0), t(2), 0}}));

  // Two local speakers of one window in the same cluster count twice: 2 of 3 at frame 2.
  const std::vector<Frames> both{{kBoth, kBoth, kBoth}, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
  const std::vector<WindowEmbedding> two{{{1}, 0, 0, true}, {{1}, 0, 1, true}};
  r = build_diarized_turns(160000, 270, both, two, std::vector<std::uint64_t>{0, 0}, speakers(1), 0, 0);
  EXPECT_EQ(r.turns, (std::vector<DiarizedTurn>{{t(0), t(3), 0}}));
}

TEST(TurnsTest, OrderingRenumberingAndSilentClusters) {
  // One window of 589 frames: cluster 2 from frame 10, cluster 0 from frame 10 too (same start) and
  // cluster 1 never active.
  Frames f(589, kNone);
  for (int k = 10; k < 20; ++k) f[k] = {1, 0, 1};
  for (int k = 30; k < 40; ++k) f[k] = {1, 0, 0};
  const std::vector<Frames> windows{f};
  const std::vector<WindowEmbedding> e{{{1}, 0, 2, true}, {{1}, 0, 1, true}, {{1}, 0, 0, true}};
  auto r = build_diarized_turns(160000, 32130, windows, e, std::vector<std::uint64_t>{0, 1, 2}, speakers(3), 0, 0);
  // Cluster 0 (slot 2): frames 10-19; cluster 2 (slot 0): 10-19 and 30-39. Same start: cluster 0 first.
  EXPECT_EQ(r.turns, (std::vector<DiarizedTurn>{{t(10), t(20), 0}, {t(10), t(20), 1}, {t(30), t(40), 1}}));
  ASSERT_EQ(r.speakers.size(), 2u);
  EXPECT_EQ(r.speakers[0].speaker, 0u);
  EXPECT_EQ(r.speakers[0].centroid, std::vector<float>{0});
  EXPECT_EQ(r.speakers[1].speaker, 1u);
  EXPECT_EQ(r.speakers[1].centroid, std::vector<float>{2}) << "cluster 2 became speaker 1";
}

TEST(TurnsTest, GapMergeMinimumLengthAndClipping) {
  Frames f(589, kNone);
  for (int k = 0; k < 18; ++k) f[k] = kFirst;     // 0.30 s
  for (int k = 36; k < 54; ++k) f[k] = kFirst;    // 0.30 s gap, 0.30 s
  for (int k = 100; k < 589; ++k) f[k] = kFirst;  // runs past the end of a short recording
  const std::vector<Frames> windows{f};
  const std::vector<WindowEmbedding> e{{{1}, 0, 0, true}};
  const std::vector<std::uint64_t> labels{0};
  struct Case {
    const char* what;
    std::uint64_t total;
    float min_turn, gap;
    std::vector<DiarizedTurn> expected;
  } cases[] = {
      {"as they are, clipped to the audio", 100000, 0, 0, {{t(0), t(18), 0}, {t(36), t(54), 0}, {t(100), 6.25, 0}}},
      {"gaps under 0.5 s bridged", 100000, 0, 0.5f, {{t(0), t(54), 0}, {t(100), 6.25, 0}}},
      {"turns under 0.5 s dropped", 100000, 0.5f, 0, {{t(100), 6.25, 0}}},
      {"a turn starting after the end is gone", 20000, 0, 0, {{t(0), t(18), 0}, {t(36), t(54), 0}}},
  };
  for (const auto& c : cases) {
    auto r = build_diarized_turns(c.total, 32130, windows, e, labels, speakers(1), c.min_turn, c.gap);
    EXPECT_EQ(r.turns, c.expected) << c.what;
  }
}

TEST(TurnsTest, SpeakerOfEachSpan) {
  const std::vector<DiarizedTurn> turns{{0.0, 1.0, 0}, {1.2, 2.0, 1}, {3.0, 4.0, 2}, {5.0, 6.0, 0}};
  const std::vector<TimeSpan> spans{{0.8, 1.5}, {2.4, 2.6}, {2.5, 2.9}, {4.5, 4.5}, {9, 10}};
  auto got = speaker_for_spans(spans, turns);
  // overlaps 0.2 and 0.3: the second; between turns: the nearer; equally near: the first.
  EXPECT_EQ(got, (std::vector<std::optional<std::uint64_t>>{1, 1, 2, 2, 0}));
  EXPECT_EQ(speaker_for_spans(spans, {}), std::vector<std::optional<std::uint64_t>>(5));
}

}  // namespace
}  // namespace pyannote_local
