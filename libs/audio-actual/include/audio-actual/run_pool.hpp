#pragma once
// Buffers going back from the reader of a queue to the one that fills the next ones (sample runs to the
// capture thread, a frame's PCM bytes to the pipeline), so that buffers passed on at a steady rate
// allocate nothing. It keeps a few (more are let go of); any thread may use it.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace audio_actual {

template <class T>
class BufferPool {
 public:
  static constexpr std::size_t kKept = 64;

  // An empty buffer, with the storage of one given back when there is one.
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    auto buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void give_back(std::vector<T> buffer) {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (free_.capacity() == 0) free_.reserve(kKept);
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }  // one more than kept goes here, outside the lock

 private:
  std::mutex mutex_;
  std::vector<std::vector<T>> free_;
};

using RunPool = BufferPool<float>;

}  // namespace audio_actual
