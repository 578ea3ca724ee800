#pragma once
// Buffers going back from the reader of a queue to the one that fills the next ones (sample runs to the
// capture thread, a frame's PCM bytes to the pipeline, a sent message's payload to the next message), so
// that buffers passed on at a steady rate allocate nothing. It keeps a few (more are let go of); any
// thread may use it. `Buffer` is any container with capacity() and clear(): a vector, a string.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/pooled.hpp"

namespace async {

template <class T, class Buffer = std::vector<T>>
class BufferPool {
 public:
  static constexpr std::size_t kKept = 64;

  // An empty buffer, with the storage of one given back when there is one.
  Buffer take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    auto buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void give_back(Buffer buffer) {
    if (buffer.capacity() == 0) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (free_.capacity() == 0) free_.reserve(kKept);
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }  // one more than kept goes here, outside the lock

 private:
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

namespace detail {

// A shared buffer that goes back to its pool when its last holder lets go.
template <class T, class Buffer>
struct PoolBackedBuffer {
  PoolBackedBuffer(std::shared_ptr<BufferPool<T, Buffer>> p, Buffer b) : pool(std::move(p)), buffer(std::move(b)) {}
  PoolBackedBuffer(const PoolBackedBuffer&) = delete;
  PoolBackedBuffer& operator=(const PoolBackedBuffer&) = delete;
  ~PoolBackedBuffer() {
    if (pool) pool->give_back(std::move(buffer));
  }
  std::shared_ptr<BufferPool<T, Buffer>> pool;
  Buffer buffer;
};

}  // namespace detail

// `buffer` shared and no longer changed; its storage goes back to `pool` (when there is one) once the
// last holder lets go. The holder itself is in the shared pool's memory (make_pooled).
template <class T, class Buffer>
std::shared_ptr<const Buffer> share_pooled(std::shared_ptr<BufferPool<T, Buffer>> pool, Buffer buffer) {
  auto held = make_pooled<detail::PoolBackedBuffer<T, Buffer>>(std::move(pool), std::move(buffer));
  const Buffer* view = &held->buffer;
  return std::shared_ptr<const Buffer>(std::move(held), view);
}

// The texts of messages built, written and given back at a steady rate (a socket's payloads, a page's
// messages), for the whole process: never destroyed, so that a write completing on a runtime thread
// while the process exits may still give its text back. A text whose storage grew past `kept_limit`
// bytes is let go of. Each kind of message has its own: `Kind` is a tag type.
template <class Kind, std::size_t kept_limit>
class MessageTexts {
 public:
  static std::string take() { return pool().take(); }
  static void give_back(std::string text) {
    if (text.capacity() <= kept_limit) pool().give_back(std::move(text));
  }

 private:
  static BufferPool<char, std::string>& pool() {
    static auto* buffers = new BufferPool<char, std::string>();
    return *buffers;
  }
};

}  // namespace async
