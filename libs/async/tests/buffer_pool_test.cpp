#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <async/buffer_pool.hpp>

namespace {

// A shared buffer's storage comes back to its pool once, when the last of its holders lets go, emptied.
TEST(BufferPool, ASharedBufferGoesBackWhenItsLastHolderLetsGo) {
  auto pool = std::make_shared<async::BufferPool<char, std::string>>();
  std::string text(4096, 'x');
  auto first = async::share_pooled(pool, std::move(text));
  auto second = first;
  EXPECT_EQ(*second, std::string(4096, 'x'));
  first.reset();
  EXPECT_LT(pool->take().capacity(), 4096u);  // still held
  second.reset();
  const auto back = pool->take();
  EXPECT_GE(back.capacity(), 4096u);
  EXPECT_TRUE(back.empty());
  EXPECT_LT(pool->take().capacity(), 4096u);  // once only

  // Without a pool the buffer is simply freed.
  auto alone = async::share_pooled(std::shared_ptr<async::BufferPool<float>>(), std::vector<float>(8, 1.0f));
  EXPECT_EQ(alone->size(), 8u);
}

}  // namespace
