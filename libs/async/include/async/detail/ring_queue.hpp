#pragma once
// A FIFO queue in one ring of slots that grows (doubling) when full and never shrinks: a channel that
// passes values through at a steady rate allocates nothing once the ring has its size (std::deque takes
// and frees a block every few hundred bytes of values passed through).
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace async::detail {

template <class T>
class RingQueue {
 public:
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  T& front() { return *slots_[head_]; }
  const T& front() const { return *slots_[head_]; }

  void push_back(T value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(value));
    ++size_;
  }

  void pop_front() {
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }

  // Empties the queue and keeps its slots.
  void clear() {
    while (size_ != 0) pop_front();
    head_ = 0;
  }

  // Calls `f` with each value, front first.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) f(*slots_[(head_ + i) % slots_.size()]);
  }

  void swap(RingQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  void grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace async::detail
