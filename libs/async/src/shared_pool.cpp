#include "async/detail/shared_pool.hpp"

#include <array>
#include <mutex>

namespace async::detail {
namespace {

constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 16;  // blocks of up to 1 KiB; larger ones come from the heap each time
constexpr std::size_t kBlocksPerClass = 32;

struct SizeClass {
  std::mutex mutex;
  std::array<void*, kBlocksPerClass> free{};
  std::size_t count = 0;
};

// Never destroyed: handlers may be freed by threads still running at exit.
std::array<SizeClass, kClasses>& classes() {
  static auto* pool = new std::array<SizeClass, kClasses>();
  return *pool;
}

std::size_t class_of(std::size_t size) { return size == 0 ? 0 : (size - 1) / kClassBytes; }

}  // namespace

// Under AddressSanitizer every block comes from the heap and goes back to it, so that a block used
// after it was freed is still caught instead of being handed to its next owner.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

void* shared_pool_allocate(std::size_t size) {
  const auto index = class_of(size);
  if (!kPooling || index >= kClasses) return ::operator new(size);
  auto& sized = classes()[index];
  {
    std::lock_guard lock(sized.mutex);
    if (sized.count != 0) return sized.free[--sized.count];
  }
  return ::operator new((index + 1) * kClassBytes);
}

void shared_pool_deallocate(void* block, std::size_t size) noexcept {
  const auto index = class_of(size);
  if (kPooling && index < kClasses) {
    auto& sized = classes()[index];
    std::lock_guard lock(sized.mutex);
    if (sized.count < kBlocksPerClass) {
      sized.free[sized.count++] = block;
      return;
    }
  }
  ::operator delete(block);
}

}  // namespace async::detail
