#include "resampler/driver.hpp"

#include <algorithm>

namespace resampler {

ResamplerDriver::ResamplerDriver(CubicResampler resampler, std::size_t output_chunk, std::size_t input_chunk)
    : resampler_(std::move(resampler)), output_chunk_(output_chunk), input_chunk_(input_chunk) {
  size_buffers();
}

void ResamplerDriver::size_buffers() {
  input_buffer_.clear();
  input_buffer_.reserve(std::max<std::size_t>(input_chunk_, 1));
  output_buffer_.assign(resampler_.output_frames_max(), 0.0f);
}

std::expected<bool, ResampleError> ResamplerDriver::process_chunk() {
  auto produced = resampler_.process(input_buffer_, output_buffer_);
  input_buffer_.clear();
  if (!produced) return std::unexpected(produced.error());
  output_queue_.insert(output_queue_.end(), output_buffer_.begin(),
                       output_buffer_.begin() + static_cast<std::ptrdiff_t>(*produced));
  return *produced > 0;
}

std::expected<bool, ResampleError> ResamplerDriver::process_ready() {
  const std::size_t need = resampler_.input_frames_next();
  bool any = false;
  while (input_queue_.size() >= need) {
    input_buffer_.clear();
    input_buffer_.insert(input_buffer_.end(), input_queue_.begin(),
                         input_queue_.begin() + static_cast<std::ptrdiff_t>(need));
    input_queue_.erase(input_queue_.begin(), input_queue_.begin() + static_cast<std::ptrdiff_t>(need));
    auto made = process_chunk();
    if (!made) return made;
    any = any || *made;
  }
  return any;
}

std::expected<bool, ResampleError> ResamplerDriver::flush() {
  if (input_queue_.empty()) return false;
  const std::size_t need = resampler_.input_frames_next();
  input_buffer_.assign(input_queue_.begin(), input_queue_.end());
  input_queue_.clear();
  if (input_buffer_.size() < need) input_buffer_.resize(need, 0.0f);
  return process_chunk();
}

std::expected<bool, ResampleError> ResamplerDriver::finish() {
  auto ready = process_ready();
  if (!ready) return ready;
  if (input_queue_.empty()) return *ready;
  auto flushed = flush();
  if (!flushed) return flushed;
  return *ready || *flushed;
}

std::optional<std::vector<float>> ResamplerDriver::take_chunk(bool finishing) {
  std::size_t n = 0;
  if (output_chunk_ > 0 && output_queue_.size() >= output_chunk_) {
    n = output_chunk_;
  } else if (finishing && !output_queue_.empty()) {
    n = output_queue_.size();
  } else {
    return std::nullopt;
  }
  std::vector<float> chunk(output_queue_.begin(), output_queue_.begin() + static_cast<std::ptrdiff_t>(n));
  output_queue_.erase(output_queue_.begin(), output_queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return chunk;
}

void ResamplerDriver::retarget(CubicResampler resampler, std::size_t output_chunk, std::size_t input_chunk) {
  resampler_ = std::move(resampler);
  output_chunk_ = output_chunk;
  input_chunk_ = input_chunk;
  input_queue_.clear();
  size_buffers();
}

}  // namespace resampler
