#include <vad/silero.hpp>

#include <algorithm>

#include <onnx/models.hpp>

namespace vad {
namespace {

constexpr std::size_t kStateValues = 2 * 1 * 128;
const std::vector<std::int64_t> kStateShape{2, 1, 128};

}  // namespace

std::string SileroVadError::to_string() const {
  switch (kind) {
    case Kind::InvalidInput: return "invalid input: " + message;
    case Kind::Onnx: return "onnx error: " + message;
    case Kind::Ort: return "ort error: " + message;
  }
  return message;
}

SileroVad::SileroVad(onnx::ModelSession session)
    : session_(std::move(session)), input_(kContextSamples + kChunkSamples, 0.0f), state_(kStateValues, 0.0f) {}

std::expected<float, SileroVadError> SileroVad::predict(std::span<const float> chunk, std::uint32_t sample_rate) {
  if (sample_rate != 16000) return std::unexpected(SileroVadError{SileroVadError::Kind::InvalidInput, "sampling rate must be 16kHz"});
  if (chunk.size() != kChunkSamples) {
    return std::unexpected(SileroVadError{SileroVadError::Kind::InvalidInput,
                                          "input chunk must be " + std::to_string(kChunkSamples) + " samples, got " +
                                              std::to_string(chunk.size())});
  }
  // The input is the old context and the chunk; the chunk's tail becomes the context before the run.
  std::copy(chunk.begin(), chunk.end(), input_.begin() + kContextSamples);
  const std::vector<float> model_input(input_);
  std::copy(chunk.end() - kContextSamples, chunk.end(), input_.begin());

  const std::int64_t rate[] = {16000};
  const std::vector<onnx::NamedInput> inputs{
      {"input", {{1, static_cast<std::int64_t>(model_input.size())}, std::span<const float>(model_input)}},
      {"state", {kStateShape, std::span<const float>(state_)}},
      {"sr", {{1}, std::span<const std::int64_t>(rate)}},
  };
  auto out = session_.run(inputs);
  if (!out) return std::unexpected(SileroVadError{SileroVadError::Kind::Ort, out.error().message});
  if (out->tensors.size() < 2) {
    return std::unexpected(SileroVadError{SileroVadError::Kind::Ort, "the model returned " +
                                                                         std::to_string(out->tensors.size()) + " outputs, expected 2"});
  }
  const float probability = out->tensors[0].values.empty() ? 0.0f : out->tensors[0].values[0];
  const auto& next = out->tensors[1].values;
  if (next.size() != kStateValues) {
    return std::unexpected(SileroVadError{SileroVadError::Kind::InvalidInput,
                                          "state of " + std::to_string(next.size()) + " values cannot take the shape [2, 1, 128]"});
  }
  state_ = next;
  return probability;
}

std::expected<SileroVad, SileroVadError> silero_vad_new(std::span<const std::byte> model) {
  auto session = onnx::build_cpu_session(model);
  if (!session) return std::unexpected(SileroVadError{SileroVadError::Kind::Onnx, session.error().text()});
  return SileroVad(std::move(*session));
}

std::expected<SileroVad, SileroVadError> silero_vad_new() {
  auto bytes = onnx::embedded_model(onnx::Model::VoiceActivity);
  if (!bytes) return std::unexpected(SileroVadError{SileroVadError::Kind::Onnx, bytes.error().text()});
  return silero_vad_new(*bytes);
}

}  // namespace vad
