// The canceller's block loop over scripted stage sessions.
#include "aec/processor.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace aec {
namespace {

struct Script {
  int stage1_runs = 0;
  int stage2_runs = 0;
  float stage2_gain = 0.25f;  // four overlapping blocks add up to the input, 384 samples late
  bool fail_stage2 = false;
};

// Stage 1: a mask of ones. Stage 2: its block times the gain. Each counts its state up by one.
class ScriptedStage final : public StageSession {
 public:
  ScriptedStage(int stage, std::shared_ptr<Script> script) : stage_(stage), script_(std::move(script)) {}
  std::expected<StageOutput, AecError> run(std::span<const float> first, std::span<const float>,
                                           std::span<const float> state) override {
    std::vector<float> next(state.begin(), state.end());
    for (auto& v : next) v += 1;
    if (stage_ == 1) {
      ++script_->stage1_runs;
      return StageOutput{std::vector<float>(kBins, 1.0f), std::move(next)};
    }
    ++script_->stage2_runs;
    if (script_->fail_stage2) return std::unexpected(AecError{AecError::Kind::MissingOutput, "Identity"});
    std::vector<float> out(first.begin(), first.end());
    for (auto& v : out) v *= script_->stage2_gain;
    return StageOutput{std::move(out), std::move(next)};
  }

 private:
  int stage_;
  std::shared_ptr<Script> script_;
};

StageLoader scripted(std::shared_ptr<Script> script) {
  return [script](int stage) -> std::expected<std::unique_ptr<StageSession>, std::string> {
    return std::make_unique<ScriptedStage>(stage, script);
  };
}

std::vector<float> signal(std::size_t n, std::size_t offset = 0) {
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(0.5f * std::sin(0.01f * static_cast<float>(i + offset)));
  return out;
}

TEST(AecProcessor, BuildingFailsWithoutModels) {
  int asked = 0;
  auto second_missing = aec_processor_new([&](int stage) -> std::expected<std::unique_ptr<StageSession>, std::string> {
    ++asked;
    if (stage == 2) return std::unexpected(std::string("stage 2 unreadable"));
    return std::make_unique<ScriptedStage>(1, std::make_shared<Script>());
  });
  ASSERT_FALSE(second_missing);
  EXPECT_EQ(second_missing.error().kind, AecError::Kind::CrvnOnnxError);
  EXPECT_EQ(asked, 2);
}

TEST(AecProcessor, RunsOneBlockPer128SamplesAndCarriesStateAcrossPairs) {
  auto script = std::make_shared<Script>();
  auto processor = aec_processor_new(scripted(script));
  ASSERT_TRUE(processor);
  const auto mic = signal(3840);
  const auto loopback = signal(3840, 7);
  auto first = processor->process_pair(std::span(mic).first(1920), std::span(loopback).first(1920));
  auto second = processor->process_pair(std::span(mic).subspan(1920), std::span(loopback).subspan(1920));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(script->stage1_runs, 30);
  EXPECT_EQ(script->stage2_runs, 30);
  // Mask of ones and a quarter per block: the overlap-add gives the microphone back, 384 samples late,
  // continuous across the two pairs.
  std::vector<float> out = *first;
  out.insert(out.end(), second->begin(), second->end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float expected = i < 384 ? 0.0f : mic[i - 384];
    ASSERT_NEAR(out[i], expected, 1e-5f) << i;
  }

  // After a reset the processor behaves like a new one.
  processor->reset();
  auto again = processor->process_pair(std::span(mic).first(1920), std::span(loopback).first(1920));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
}

TEST(AecProcessor, UsesTheShorterSideAndLeavesTheTailZero) {
  auto script = std::make_shared<Script>();
  auto processor = aec_processor_new(scripted(script));
  ASSERT_TRUE(processor);
  EXPECT_EQ(processor->process_pair({}, signal(1920))->size(), 0u);
  EXPECT_EQ(script->stage1_runs, 0);
  auto out = processor->process_pair(signal(1920), signal(1000));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1000u);
  EXPECT_EQ(script->stage1_runs, 7);
  for (std::size_t i = 896; i < 1000; ++i) EXPECT_EQ((*out)[i], 0.0f);
}

TEST(AecProcessor, ScalesALoudOutputAndPassesStageErrorsOn) {
  auto script = std::make_shared<Script>();
  script->stage2_gain = 1.0f;  // four times the input at most: peak 4 × 0.5 = 2.0
  auto processor = aec_processor_new(scripted(script));
  ASSERT_TRUE(processor);
  auto out = processor->process_pair(signal(3840), signal(3840));
  ASSERT_TRUE(out);
  float peak = 0;
  for (float v : *out) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.99f, 1e-5f);

  script->fail_stage2 = true;
  auto failed = processor->process_pair(signal(1920), signal(1920));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug_text(), "MissingOutput(Identity)");
}

}  // namespace
}  // namespace aec
