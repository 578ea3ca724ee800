#include <onnx/models.hpp>

#include <string>

// Begin and end of each model's bytes, from the assembly file the build generates (.incbin); a model the
// build does not carry has begin == end.
extern "C" {
extern const std::byte bv_model_segmentation_begin[], bv_model_segmentation_end[];
extern const std::byte bv_model_embedding_begin[], bv_model_embedding_end[];
extern const std::byte bv_model_aec_stage1_begin[], bv_model_aec_stage1_end[];
extern const std::byte bv_model_aec_stage2_begin[], bv_model_aec_stage2_end[];
extern const std::byte bv_model_voice_activity_begin[], bv_model_voice_activity_end[];
}

namespace onnx {

std::string_view model_name(Model model) {
  switch (model) {
    case Model::SpeakerSegmentation: return "speaker segmentation";
    case Model::SpeakerEmbedding: return "speaker embedding";
    case Model::EchoStage1: return "echo cancellation stage 1";
    case Model::EchoStage2: return "echo cancellation stage 2";
    case Model::VoiceActivity: return "voice activity";
  }
  return "unknown";
}

std::expected<std::span<const std::byte>, ModelLoadError> embedded_model(Model model) {
  const std::byte* begin = nullptr;
  const std::byte* end = nullptr;
  switch (model) {
    case Model::SpeakerSegmentation: begin = bv_model_segmentation_begin, end = bv_model_segmentation_end; break;
    case Model::SpeakerEmbedding: begin = bv_model_embedding_begin, end = bv_model_embedding_end; break;
    case Model::EchoStage1: begin = bv_model_aec_stage1_begin, end = bv_model_aec_stage1_end; break;
    case Model::EchoStage2: begin = bv_model_aec_stage2_begin, end = bv_model_aec_stage2_end; break;
    case Model::VoiceActivity: begin = bv_model_voice_activity_begin, end = bv_model_voice_activity_end; break;
  }
  if (begin == end) {
    return std::unexpected(ModelLoadError{ModelLoadError::Kind::RuntimeFailure, 0,
                                          std::string(model_name(model)) + " model is not embedded in this build"});
  }
  return std::span<const std::byte>(begin, end);
}

}  // namespace onnx
