// The canceller on ONNX Runtime sessions of generated stage graphs.
#include "aec/processor.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include <onnx/models.hpp>
#include <onnx/test_models.hpp>

namespace aec {
namespace {

using onnx::testing::test_model;

TEST(RuntimeStages, InputsByPositionOutputsByName) {
  const auto s1 = test_model("aec-stage1.onnx"), s2 = test_model("aec-stage2.onnx");
  auto p = aec_processor_new(runtime_stage_loader(s1, s2));
  ASSERT_TRUE(p) << p.error().debug_text();
  // A mask of ones and a quarter of each block: the microphone comes back 384 samples late.
  std::vector<float> mic(1920), loopback(1920, 0.3f);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = 0.4f * std::sin(0.01f * static_cast<float>(i));
  std::vector<float> out;
  for (int call = 0; call < 2; ++call) {
    auto block = p->process_pair(mic, loopback);
    ASSERT_TRUE(block) << block.error().debug_text();
    out.insert(out.end(), block->begin(), block->end());
  }
  for (std::size_t i = 0; i < 384; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
  for (std::size_t i = 384; i < out.size(); ++i) ASSERT_NEAR(out[i], mic[(i - 384) % 1920], 1e-5f) << i;
}

TEST(RuntimeStages, ForeignStageModelsAreErrors) {
  const auto s2 = test_model("aec-stage2.onnx");
  struct Case {
    const char* stage1;
    std::string expected;
  } cases[] = {
      {"aec-stage1-renamed.onnx", "MissingOutput(Identity)"},
      {"aec-stage1-bad-state.onnx", "ShapeError(Identity_1 has shape [1, 2, 128, 1], expected [1, 2, 128, 2])"},
      {"aec-stage2.onnx", "OrtError("},  // 512-value inputs where 257 are fed
  };
  for (const auto& c : cases) {
    const auto s1 = test_model(c.stage1);
    auto p = aec_processor_new(runtime_stage_loader(s1, s2));
    ASSERT_TRUE(p) << c.stage1;
    auto r = p->process_pair(std::vector<float>(128, 0.1f), std::vector<float>(128, 0.1f));
    ASSERT_FALSE(r) << c.stage1;
    EXPECT_TRUE(r.error().debug_text().starts_with(c.expected)) << c.stage1 << ": " << r.error().debug_text();
  }
}

TEST(RuntimeStages, StockBuildWithoutStageModelsFailsToBuild) {
  auto p = aec_processor_new();
  if (onnx::embedded_model(onnx::Model::EchoStage1) && onnx::embedded_model(onnx::Model::EchoStage2)) {
    EXPECT_TRUE(p) << p.error().debug_text();
    return;
  }
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, AecError::Kind::CrvnOnnxError);
  if (!onnx::embedded_model(onnx::Model::EchoStage1)) {
    EXPECT_EQ(p.error().debug_text(), "CrvnOnnxError(echo cancellation stage 1 model is not embedded in this build)");
  }
  const std::vector<std::byte> corrupt(32, std::byte{7});
  EXPECT_FALSE(aec_processor_new(runtime_stage_loader(corrupt, corrupt)));
}

}  // namespace
}  // namespace aec
