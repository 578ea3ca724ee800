#include "async/detail/shared_pool.hpp"

#include <array>
#include <mutex>

namespace async::detail {
namespace {

constexpr std::size_t kClassBytes = 64;

// Freed blocks kept by size class (64 bytes apart), each class under its own lock; a block larger than
// the largest class, or freed while its class is full, goes back to the heap.
template <std::size_t kClasses, std::size_t kBlocksPerClass>
class SizedPool {
 public:
  void* allocate(std::size_t size) {
    const auto index = class_of(size);
    if (!kPooling || index >= kClasses) return ::operator new(size);
    auto& sized = classes_[index];
    {
      std::lock_guard lock(sized.mutex);
      if (sized.count != 0) return sized.free[--sized.count];
    }
    return ::operator new((index + 1) * kClassBytes);
  }

  void deallocate(void* block, std::size_t size) noexcept {
    const auto index = class_of(size);
    if (kPooling && index < kClasses) {
      auto& sized = classes_[index];
      std::lock_guard lock(sized.mutex);
      if (sized.count < kBlocksPerClass) {
        sized.free[sized.count++] = block;
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  // Under AddressSanitizer every block comes from the heap and goes back to it, so that a block used
  // after it was freed is still caught instead of being handed to its next owner.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kPooling = false;
#else
  static constexpr bool kPooling = true;
#endif

  struct SizeClass {
    std::mutex mutex;
    std::array<void*, kBlocksPerClass> free{};
    std::size_t count = 0;
  };

  static std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / kClassBytes; }

  std::array<SizeClass, kClasses> classes_{};
};

// Waiters, oneshot states, handlers posted from outside the runtime, socket operations (a WebSocket
// write over a timed stream keeps about 1.3 KiB of state): blocks of up to 2 KiB.
using HandlerPool = SizedPool<32, 32>;
// Coroutine frames: up to 4 KiB (a frame holds its coroutine's locals across every await).
using FramePool = SizedPool<64, 16>;

// Never destroyed: blocks may be freed by threads still running at exit.
HandlerPool& handler_pool() {
  static auto* pool = new HandlerPool();
  return *pool;
}

FramePool& frame_pool() {
  static auto* pool = new FramePool();
  return *pool;
}

}  // namespace

void* shared_pool_allocate(std::size_t size) { return handler_pool().allocate(size); }

void shared_pool_deallocate(void* block, std::size_t size) noexcept { handler_pool().deallocate(block, size); }

void* frame_pool_allocate(std::size_t size) { return frame_pool().allocate(size); }

void frame_pool_deallocate(void* block, std::size_t size) noexcept { frame_pool().deallocate(block, size); }

}  // namespace async::detail
