#include "async/readable.hpp"

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(Readable, ResumesWhenDataOrTheEndArrives) {
  async::Runtime runtime({.threads = 2});
  Pipe data;
  Pipe end;
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::write(data.fds[1], "x", 1), 1);
    ::close(end.fds[1]);
    end.fds[1] = -1;
  });
  runtime.block_on([&]() -> async::Task<void> {
    co_await async::readable(data.fds[0]);
    char c = 0;
    EXPECT_EQ(::read(data.fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    co_await async::readable(end.fds[0]);
    EXPECT_EQ(::read(end.fds[0], &c, 1), 0);
  }());
  writer.join();
}

TEST(Readable, ACancelledWaitLeavesTheDescriptorOpen) {
  async::Runtime runtime({.threads = 2});
  Pipe pipe;
  runtime.block_on([&]() -> async::Task<void> {
    auto waited = co_await async::timeout(20ms, async::readable(pipe.fds[0]));
    EXPECT_FALSE(waited);
    // Still the caller's: a later wait sees later data.
    EXPECT_EQ(::write(pipe.fds[1], "y", 1), 1);
    co_await async::readable(pipe.fds[0]);
  }());
}

}  // namespace
