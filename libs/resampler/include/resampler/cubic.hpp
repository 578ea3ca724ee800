#pragma once
// A mono resampler with 4-point cubic (Catmull-Rom) interpolation and no low-pass filter. It takes a
// fixed input block per run and writes a varying number of output samples, at most output_max().
// The stream is continuous across runs: the last three input samples of a block are kept so that
// interpolation over a block boundary sees both sides. Output lags the input by about one sample.
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace resampler {

struct ResampleError {
  std::string message;
  const std::string& to_string() const { return message; }
};

class CubicResampler {
 public:
  // ratio = target rate / source rate. Fails for a ratio that is not a positive finite number, a
  // largest relative change below 1, or an input block of 0 samples.
  static std::expected<CubicResampler, ResampleError> create(double ratio, double max_relative_ratio,
                                                             std::size_t input_block);

  double ratio() const { return ratio_; }
  std::size_t input_frames_next() const { return block_; }
  // floor(block × ratio × max_relative_ratio + 10)
  std::size_t output_frames_max() const { return output_max_; }

  // Consumes exactly input_frames_next() samples of `input` and writes the produced samples to the
  // front of `output`; returns how many.
  std::expected<std::size_t, ResampleError> process(std::span<const float> input, std::span<float> output);

 private:
  CubicResampler(double ratio, std::size_t block, std::size_t output_max)
      : ratio_(ratio), step_(1.0 / ratio), block_(block), output_max_(output_max) {}

  double ratio_;
  double step_;  // input samples per output sample
  std::size_t block_;
  std::size_t output_max_;
  std::array<float, 3> history_{};  // the last three input samples before the current block
  double position_ = 0.0;            // next output's position, in input samples from the block start
};

// The resampler every driver owner builds: ratio target / source, largest relative change 2.0.
std::expected<CubicResampler, ResampleError> resampler_new(double ratio, std::size_t chunk);

}  // namespace resampler
