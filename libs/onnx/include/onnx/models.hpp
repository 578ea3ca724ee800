#pragma once
// The models compiled into the executable. The voice-activity model always is; the others are embedded
// from the build's BREVANTO_MODELS_DIR when it holds them, and otherwise fail to load with
// "<model> model is not embedded in this build".
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include <onnx/session.hpp>

namespace onnx {

enum class Model { SpeakerSegmentation, SpeakerEmbedding, EchoStage1, EchoStage2, VoiceActivity };

// "speaker segmentation", "speaker embedding", "echo cancellation stage 1" ...
std::string_view model_name(Model model);

// The model's bytes in the executable's read-only data, or the runtime-failure error of a model this
// build does not carry.
std::expected<std::span<const std::byte>, ModelLoadError> embedded_model(Model model);

}  // namespace onnx
