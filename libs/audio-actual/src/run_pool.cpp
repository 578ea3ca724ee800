#include "audio-actual/run_pool.hpp"

#include <utility>

namespace audio_actual {

std::vector<float> RunPool::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return {};
  auto samples = std::move(free_.back());
  free_.pop_back();
  return samples;
}

void RunPool::give_back(std::vector<float> samples) {
  if (samples.capacity() == 0) return;
  samples.clear();
  std::lock_guard lock(mutex_);
  if (free_.capacity() == 0) free_.reserve(kKept);
  if (free_.size() < kKept) free_.push_back(std::move(samples));
}  // one more than kept goes here, outside the lock

}  // namespace audio_actual
