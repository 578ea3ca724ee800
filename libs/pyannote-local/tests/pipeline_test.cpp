#include <pyannote-local/pipeline.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <onnx/test_models.hpp>

namespace pyannote_local {
namespace {

class MemorySource : public AudioSampleSource {
 public:
  explicit MemorySource(std::vector<float> samples) : samples_(std::move(samples)) {}
  std::optional<std::string> fail_reads;
  std::expected<std::uint64_t, DiarizationError> total_samples() override { return samples_.size(); }
  std::expected<void, DiarizationError> read_samples(std::uint64_t offset, std::span<float> out) override {
    if (fail_reads) return std::unexpected(DiarizationError{DiarizationError::Kind::AudioRead, *fail_reads});
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = offset + i < samples_.size() ? samples_[offset + i] : 0.0f;
    return {};
  }

 private:
  std::vector<float> samples_;
};

LocalDiarizationPipeline pipeline() {
  auto embedder = embedding::embedding_model_load(onnx::testing::test_model("embedding_bands.onnx"));
  if (!embedder) throw std::runtime_error(embedder.error().text());
  auto p = local_diarization_pipeline_new({}, onnx::testing::test_model("segmentation_bands.onnx"), std::move(*embedder));
  if (!p) throw std::runtime_error(p.error().text());
  return std::move(*p);
}

// Two "speakers": a 300 Hz tone and a 2500 Hz tone taking turns every `turn` seconds.
std::vector<float> alternating_tones(double seconds, double turn) {
  std::vector<float> x(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double time = i / 16000.0;
    const double f = static_cast<int>(time / turn) % 2 == 0 ? 300 : 2500;
    x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f * time));
  }
  return x;
}

TEST(WindowPlanTest, StepsAndWindowCounts) {
  const LocalDiarizationConfig config;
  struct Case {
    std::uint64_t samples, step_frames, windows;
  } cases[] = {
      {0, 0, 0},
      {500, 119, 1},
      {160000, 119, 1},
      {160001, 119, 2},
      {28'800'000, 119, 893},
      {230'400'000, 475, 1797},
      {286'254'970, 589, 1800},
      {286'254'971, 589, 1801},
  };
  for (const auto& c : cases) {
    auto plan = plan_windows(c.samples, config);
    EXPECT_EQ(plan.step_frames, c.step_frames) << c.samples;
    EXPECT_EQ(plan.windows, c.windows) << c.samples;
    EXPECT_EQ(plan.step_samples, 270 * c.step_frames);
  }
  EXPECT_EQ(frames_of_seconds(2.0f), 119u);
  EXPECT_EQ(frames_of_seconds(1.0f), 59u);
  EXPECT_EQ(frames_of_seconds(0.3f), 18u);
  EXPECT_EQ(frames_of_seconds(0.0f), 1u);
  EXPECT_EQ(frames_of_seconds(-3.0f), 1u);
}

TEST(PipelineTest, SegmentationWindowLengthAndClasses) {
  auto p = pipeline();
  EXPECT_EQ(p.segment_window(std::vector<float>(159999)).error().text(),
            "segmentation window must hold 160000 samples, got 159999");
  auto frames = p.segment_window(alternating_tones(10, 5));
  ASSERT_TRUE(frames) << frames.error().text();
  ASSERT_EQ(frames->size(), 589u);
  EXPECT_EQ((*frames)[0], (FrameSpeakers{1, 0, 0}));
  EXPECT_EQ((*frames)[588], (FrameSpeakers{0, 1, 0}));
  auto silent = p.segment_window(std::vector<float>(160000));
  EXPECT_EQ((*silent)[0], (FrameSpeakers{0, 0, 0}));
}

TEST(PipelineTest, AlternatingVoicesGiveTwoSpeakersWithTheirTurns) {
  auto p = pipeline();
  MemorySource source(alternating_tones(30, 2));
  std::vector<float> progress;
  DiarizationRunOptions options;
  options.progress = [&](float f) { progress.push_back(f); };
  auto r = p.run(source, options);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->speakers.size(), 2u);
  EXPECT_EQ(progress.size(), 11u);
  EXPECT_EQ(progress.back(), 1.0f);

  // One turn per 2 s stretch, speakers alternating from 0, each bound within a frame step of the truth
  // (the first turn starts at the first frame, 721 samples in).
  ASSERT_EQ(r->turns.size(), 15u);
  const double frame = 270.0 / 16000;
  for (std::size_t i = 0; i < r->turns.size(); ++i) {
    const auto& turn = r->turns[i];
    EXPECT_EQ(turn.speaker, i % 2) << i;
    EXPECT_NEAR(turn.start_seconds, i == 0 ? 721.0 / 16000 : 2.0 * i, frame) << i;
    EXPECT_NEAR(turn.end_seconds, std::min(2.0 * (i + 1), 30.0), frame) << i;
  }
  EXPECT_FALSE(r->speakers[0].identified);

  // Known voices name the speakers.
  std::vector<float> low(256, 0.0f), high(256, 0.0f);
  low[0] = high[1] = 1;
  low[1] = high[0] = -1;
  options.known_speakers = {{"bob", high}, {"ann", low}};
  r = p.run(source, options);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->speakers.size(), 2u);
  ASSERT_TRUE(r->speakers[0].identified && r->speakers[1].identified);
  EXPECT_EQ(r->speakers[0].identified->human_id, "ann");
  EXPECT_EQ(r->speakers[1].identified->human_id, "bob");
}

TEST(PipelineTest, EmptyShortCancelledAndFailingRuns) {
  auto p = pipeline();
  struct Case {
    const char* what;
    std::vector<float> samples;
    int cancel_before;  // window index at which cancel_check says yes; -1 never
    std::optional<std::string> read_error;
    std::string expected;  // "turns=N" or the error text
    std::vector<float> progress;
  } cases[] = {
      {"no samples", {}, -1, {}, "turns=0", {}},
      {"shorter than a frame", std::vector<float>(500, 0.3f), -1, {}, "turns=0", {1.0f}},
      {"silence", std::vector<float>(200000), -1, {}, "turns=0", {1.0f / 3, 2.0f / 3, 1.0f}},
      {"cancelled before the third window", alternating_tones(30, 2), 2, {}, "diarization cancelled",
       {1.0f / 11, 2.0f / 11}},
      {"a source that cannot read", alternating_tones(30, 2), -1, "disk gone", "audio read failed: disk gone", {}},
  };
  for (const auto& c : cases) {
    MemorySource source(c.samples);
    source.fail_reads = c.read_error;
    std::vector<float> progress;
    int windows = 0;
    DiarizationRunOptions options;
    options.progress = [&](float f) { progress.push_back(f); };
    options.cancel_check = [&] { return windows++ == c.cancel_before; };
    auto r = p.run(source, options);
    EXPECT_EQ(r ? "turns=" + std::to_string(r->turns.size()) : r.error().text(), c.expected) << c.what;
    EXPECT_EQ(progress, c.progress) << c.what;
  }
}

}  // namespace
}  // namespace pyannote_local
