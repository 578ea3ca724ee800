#pragma once
// A FIFO of mono samples over one vector that keeps its storage: samples are appended at the back and
// taken from the front by moving a read position; the unread part is moved to the start only when the
// taken part is at least as long, so a queue that reaches a steady size stops allocating (a
// std::deque<float> allocates and frees a block every 128 samples passing through).
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace resampler {

class SampleQueue {
 public:
  std::size_t size() const noexcept { return samples_.size() - head_; }
  bool empty() const noexcept { return size() == 0; }
  std::span<const float> front(std::size_t n) const { return {samples_.data() + head_, std::min(n, size())}; }

  void push_back(float sample) {
    compact();
    samples_.push_back(sample);
  }
  void append(std::span<const float> samples) {
    compact();
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  // Drops the first `n` samples (at most all).
  void pop_front(std::size_t n) {
    head_ += std::min(n, size());
    if (head_ == samples_.size()) clear();
  }
  // The first `n` samples (at most all) as a vector of their own, taken from the queue.
  std::vector<float> take_front(std::size_t n) {
    std::vector<float> out;
    take_front_into(n, out);
    return out;
  }
  // The same into `out`, replacing what it held (its storage is used again).
  void take_front_into(std::size_t n, std::vector<float>& out) {
    const auto taken = front(n);
    out.assign(taken.begin(), taken.end());
    pop_front(out.size());
  }
  void clear() noexcept {
    samples_.clear();
    head_ = 0;
  }

 private:
  void compact() {
    if (head_ == 0 || head_ < size()) return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

  std::vector<float> samples_;
  std::size_t head_ = 0;
};

}  // namespace resampler
