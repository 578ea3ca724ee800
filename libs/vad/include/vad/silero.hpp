#pragma once
// The speech probability of each 512-sample chunk of 16 kHz mono audio, from the embedded Silero VAD v6
// model. Recurrent: the detector carries the model's state and the last 64 samples of the previous chunk
// (its context) from call to call, so chunks must come in stream order. One thread at a time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <onnx/session.hpp>

namespace vad {

inline constexpr std::size_t kChunkSamples = 512;
inline constexpr std::size_t kContextSamples = 64;

struct SileroVadError {
  enum class Kind { InvalidInput, Onnx, Ort };
  Kind kind;
  std::string message;
  // "invalid input: ...", "onnx error: ..." (a load failure), "ort error: ..." (the runtime's message).
  std::string to_string() const;
};

class SileroVad {
 public:
  explicit SileroVad(onnx::ModelSession session);

  // A rate other than 16000 or a chunk of another length than 512 is refused before anything changes.
  std::expected<float, SileroVadError> predict(std::span<const float> chunk, std::uint32_t sample_rate);

  std::span<const float> context() const { return {input_.data(), kContextSamples}; }

 private:
  onnx::ModelSession session_;
  std::vector<float> input_;  // context, then the chunk
  std::vector<float> state_;  // [2, 1, 128]
};

// On the embedded model.
std::expected<SileroVad, SileroVadError> silero_vad_new();
// On other model bytes.
std::expected<SileroVad, SileroVadError> silero_vad_new(std::span<const std::byte> model);

}  // namespace vad
