#include <onnx/models.hpp>

#include <gtest/gtest.h>

namespace onnx {
namespace {

TEST(EmbeddedModelsTest, EachModelLoadsWithItsInterfaceOrSaysItIsNotEmbedded) {
  struct Case {
    Model model;
    std::size_t bytes;  // 0: any length (a model from BREVANTO_MODELS_DIR may be interface-identical only)
    std::vector<std::string> inputs, outputs;
  } cases[] = {
      {Model::SpeakerSegmentation, 0, {"input_values"}, {"logits"}},
      {Model::SpeakerEmbedding, 0, {"feats"}, {"embs"}},
      {Model::EchoStage1, 0, {"input_3", "input_5", "input_4"}, {"Identity", "Identity_1"}},
      {Model::EchoStage2, 0, {"input_6", "input_8", "input_7"}, {"Identity", "Identity_1"}},
      {Model::VoiceActivity, 2327524, {"input", "state", "sr"}, {"output", "stateN"}},
  };
  for (const auto& c : cases) {
    auto bytes = embedded_model(c.model);
    if (!bytes) {
      EXPECT_NE(c.model, Model::VoiceActivity) << "the voice-activity model is always embedded";
      EXPECT_EQ(bytes.error().text(), std::string(model_name(c.model)) + " model is not embedded in this build");
      continue;
    }
    if (c.bytes) {
      EXPECT_EQ(bytes->size(), c.bytes) << model_name(c.model);
    }
    auto session = build_cpu_session(*bytes);
    ASSERT_TRUE(session) << model_name(c.model) << ": " << session.error().text();
    EXPECT_EQ(session->input_names(), c.inputs) << model_name(c.model);
    EXPECT_EQ(session->output_names(), c.outputs) << model_name(c.model);
  }
}

}  // namespace
}  // namespace onnx
