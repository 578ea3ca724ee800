#include "base/heap.hpp"

#include <malloc.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace base {
namespace {

std::size_t mapped_blocks() { return mallinfo2().hblks; }

// A large block stays mapped on its own after larger ones were freed (by default, once the 4 MiB block is
// freed, the smaller ones come from the heap, and what is freed there stays with the process).
TEST(Heap, LargeBlocksStayMappedAfterLargerOnesWereFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
  map_large_blocks_apart();
  for (const std::size_t size : {std::size_t{4} << 20, std::size_t{1} << 20, std::size_t{256} << 10}) {
    for (int round = 0; round < 2; ++round) {
      const auto before = mapped_blocks();
      auto* volatile block = static_cast<char*>(std::malloc(size));  // kept: the compiler may drop an unused one
      ASSERT_NE(block, nullptr);
      block[0] = 1;
      EXPECT_EQ(mapped_blocks(), before + 1) << size << " bytes, round " << round;
      std::free(block);
    }
  }
}

}  // namespace
}  // namespace base
