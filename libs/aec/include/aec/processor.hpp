#pragma once
// The two-stage neural echo canceller of one joined capture: stage 1 turns the magnitude spectra of the
// last 512 microphone and loopback samples into a mask for the microphone spectrum; stage 2 cleans the
// masked 512-sample block in the time domain against the loopback window. Blocks advance by 128 samples
// and are overlap-added into the output. The stages run as model sessions behind StageSession: ONNX
// Runtime sessions of the embedded stage models, inputs by position, outputs "Identity" (block or mask)
// and "Identity_1" (the next state, shape [1, 2, 128, 2]) by name.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fft/real_fft.hpp>

namespace aec {

inline constexpr std::size_t kBlockLength = fft::kRealFftSize;
inline constexpr std::size_t kBlockShift = 128;
inline constexpr std::size_t kBins = kBlockLength / 2 + 1;
inline constexpr std::size_t kStateValues = 1 * 2 * 128 * 2;  // shape [1, 2, 128, 2]

struct AecError {
  enum class Kind { CrvnOnnxError, OrtError, FftError, ShapeError, MissingOutput };
  Kind kind;
  std::string detail;
  // The variant's name with its details in parentheses, as the capture's log events show it.
  std::string debug_text() const;
};

// One stage's model session: two inputs and the recurrent state in; an output and the new state back.
// Stage 1: microphone and loopback magnitudes (257 each) → mask (257). Stage 2: masked block and loopback
// window (512 each) → block (512).
struct StageOutput {
  std::vector<float> output;
  std::vector<float> state;
};
class StageSession {
 public:
  virtual ~StageSession() = default;
  virtual std::expected<StageOutput, AecError> run(std::span<const float> first, std::span<const float> second,
                                                   std::span<const float> state) = 0;
};
// Builds the session of stage 1 or 2, or gives the loader's error text.
using StageLoader = std::function<std::expected<std::unique_ptr<StageSession>, std::string>(int stage)>;
// Runtime sessions of the two stage models compiled into the executable; a build without them fails
// with "echo cancellation stage 1 model is not embedded in this build".
StageLoader embedded_stage_loader();
// Runtime sessions of other stage model bytes (which must outlive the loader's use).
StageLoader runtime_stage_loader(std::span<const std::byte> stage1, std::span<const std::byte> stage2);

class AecProcessor {
 public:
  AecProcessor(AecProcessor&&) noexcept = default;
  AecProcessor& operator=(AecProcessor&&) noexcept = default;
  ~AecProcessor();

  friend std::expected<AecProcessor, AecError> aec_processor_new(const StageLoader& loader);
  // Zero states and windows; the sessions and plans stay.
  void reset();
  // Echo-cancelled microphone for the first min(lengths) samples; empty when either input is.
  std::expected<std::vector<float>, AecError> process_pair(std::span<const float> mic, std::span<const float> loopback);

 private:
  AecProcessor() = default;
  std::expected<std::vector<float>, AecError> process_block(std::span<const float> mic, std::span<const float> loopback);

  using Block = std::array<float, kBlockLength>;
  std::unique_ptr<StageSession> stage1_, stage2_;
  // The last 512 samples of each side, and the overlap-add of the stage-2 blocks.
  Block mic_window_{}, loopback_window_{}, output_window_{};
  std::vector<float> state1_, state2_;
};

std::expected<AecProcessor, AecError> aec_processor_new(const StageLoader& loader = embedded_stage_loader());

}  // namespace aec
