#pragma once
// Memory for what one thread allocates and another frees: the handlers a thread outside a runtime (a
// capture thread, another runtime's thread) posts to it. Asio's per-thread cache keeps a block where it is
// freed, on the runtime thread that ran the handler, so the posting thread never gets one back and took a
// fresh block from the heap for every post. Here a freed block goes back to one process-wide pool (a few
// blocks per size class, each class under its own lock), where the posting thread finds it again.
#include <cstddef>
#include <new>

namespace async::detail {

void* shared_pool_allocate(std::size_t size);
void shared_pool_deallocate(void* block, std::size_t size) noexcept;

// The same for coroutine frames (detail/pooled_frame.hpp), in a pool of their own with classes up to 4 KiB.
void* frame_pool_allocate(std::size_t size);
void frame_pool_deallocate(void* block, std::size_t size) noexcept;

template <class T>
struct SharedPoolAllocator {
  using value_type = T;

  SharedPoolAllocator() noexcept = default;
  template <class U>
  SharedPoolAllocator(const SharedPoolAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "the pool's blocks are aligned as operator new's");
    return static_cast<T*>(shared_pool_allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept { shared_pool_deallocate(block, n * sizeof(T)); }

  template <class U>
  struct rebind {
    using other = SharedPoolAllocator<U>;
  };

  template <class U>
  bool operator==(const SharedPoolAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const SharedPoolAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace async::detail
