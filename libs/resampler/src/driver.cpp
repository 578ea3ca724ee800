#include "resampler/driver.hpp"

#include <algorithm>
#include <cmath>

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

std::expected<bool, ResampleError> ResamplerDriver::process_block(std::span<const float> block) {
  auto produced = resampler_.process(block, output_buffer_);
  if (!produced) return std::unexpected(produced.error());
  output_queue_.append(std::span<const float>(output_buffer_).first(*produced));
  return *produced > 0;
}

std::expected<bool, ResampleError> ResamplerDriver::process_ready() {
  const std::size_t need = resampler_.input_frames_next();
  bool any = false;
  while (input_queue_.size() >= need) {
    auto made = process_block(input_queue_.front(need));
    input_queue_.pop_front(need);
    if (!made) return made;
    any = any || *made;
  }
  return any;
}

std::expected<bool, ResampleError> ResamplerDriver::flush() {
  if (input_queue_.empty()) return false;
  const std::size_t need = resampler_.input_frames_next();
  const auto rest = input_queue_.front(input_queue_.size());
  input_buffer_.assign(rest.begin(), rest.end());
  input_queue_.clear();
  if (input_buffer_.size() < need) input_buffer_.resize(need, 0.0f);
  auto made = process_block(input_buffer_);
  input_buffer_.clear();
  return made;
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
  std::vector<float> chunk;
  if (!take_chunk_into(finishing, chunk)) return std::nullopt;
  return chunk;
}

bool ResamplerDriver::take_chunk_into(bool finishing, std::vector<float>& out) {
  std::size_t n = 0;
  if (output_chunk_ > 0 && output_queue_.size() >= output_chunk_) {
    n = output_chunk_;
  } else if (finishing && !output_queue_.empty()) {
    n = output_queue_.size();
  } else {
    return false;
  }
  output_queue_.take_front_into(n, out);
  return true;
}

std::size_t ResamplerDriver::input_wanted() const {
  if (output_chunk_ == 0 || output_queue_.size() >= output_chunk_) return 0;
  const std::size_t missing = output_chunk_ - output_queue_.size();
  // A block gives at most ceil(block × ratio) samples; one more allows for rounding.
  const std::size_t block = resampler_.input_frames_next();
  const auto per_block = static_cast<std::size_t>(std::ceil(static_cast<double>(block) * resampler_.ratio())) + 1;
  const std::size_t input = (missing + per_block - 1) / per_block * block;
  return input > input_queue_.size() ? input - input_queue_.size() : 0;
}

void ResamplerDriver::retarget(CubicResampler resampler, std::size_t output_chunk, std::size_t input_chunk) {
  resampler_ = std::move(resampler);
  output_chunk_ = output_chunk;
  input_chunk_ = input_chunk;
  input_queue_.clear();
  size_buffers();
}

}  // namespace resampler
