#pragma once
// Runs one fixed-block resampler over a mono stream that arrives one sample at a time and is taken in
// chunks of a fixed size. Samples are queued until a whole input block is there; flush pads the last
// partial block with zeros, so the output of a finished stream ends with resampled silence.
#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "resampler/cubic.hpp"
#include "resampler/sample_queue.hpp"

namespace resampler {

class ResamplerDriver {
 public:
  ResamplerDriver(CubicResampler resampler, std::size_t output_chunk, std::size_t input_chunk);

  void push(float sample) { input_queue_.push_back(sample); }
  void push(std::span<const float> samples) { input_queue_.append(samples); }

  // Resamples every whole input block queued; true when any output was made.
  std::expected<bool, ResampleError> process_ready();
  // Resamples what is left in the input queue once, zero-padded to a whole block.
  std::expected<bool, ResampleError> flush();
  // process_ready, then flush when input is still queued.
  std::expected<bool, ResampleError> finish();

  // The next `output_chunk` samples, or with `finishing` whatever is left (once); else nothing.
  std::optional<std::vector<float>> take_chunk(bool finishing);
  // The same into `out` (its storage used again); false, `out` untouched, when there is no chunk.
  bool take_chunk_into(bool finishing, std::vector<float>& out);

  // A new resampler in place; queued output is kept, queued input is discarded.
  void retarget(CubicResampler resampler, std::size_t output_chunk, std::size_t input_chunk);

  // The fewest samples still to push before take_chunk can give the next chunk (0: it may now, or once
  // process_ready has run).
  std::size_t input_wanted() const;

  std::size_t queued_input() const { return input_queue_.size(); }
  std::size_t queued_output() const { return output_queue_.size(); }
  std::size_t input_block() const { return resampler_.input_frames_next(); }

 private:
  std::expected<bool, ResampleError> process_block(std::span<const float> block);
  void size_buffers();

  CubicResampler resampler_;
  SampleQueue input_queue_;
  std::vector<float> input_buffer_;  // the zero-padded last block of a flush
  std::vector<float> output_buffer_;
  SampleQueue output_queue_;
  std::size_t output_chunk_;
  std::size_t input_chunk_;
};

}  // namespace resampler
