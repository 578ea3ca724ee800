#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/continuation.hpp"
#include "async/notify.hpp"
#include "async/pooled_handoff.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::local::stream_protocol;
constexpr auto kResult = boost::asio::as_tuple(boost::asio::use_awaitable);

// Sockets on the plain io_context: the bound strand alone brings each completion back to the task, with
// its results, and a cancellation still reaches the operation (else the timeout never ends).
TEST(PooledHandoff, ABoundOperationCompletesOnTheTasksStrand) {
  async::testing::run_paused([]() -> async::Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto strand = async::pooled_strand(executor);
    if (!strand) {
      ADD_FAILURE() << "the task runs on no Strand";
      co_return;
    }
    auto token = async::as_continuation(async::bind_pooled(*strand, kResult));  // a bound token is taken non-const
    stream_protocol::socket a(async::inner_executor(executor)), b(async::inner_executor(executor));
    boost::asio::local::connect_pair(a, b);

    const std::string_view sent = "chunk";
    auto [write_error, written] = co_await a.async_write_some(boost::asio::buffer(sent), token);
    EXPECT_FALSE(write_error);
    EXPECT_EQ(written, sent.size());
    EXPECT_TRUE(strand->running_in_this_thread());

    std::array<char, 16> buffer{};
    auto [read_error, read] = co_await b.async_read_some(boost::asio::buffer(buffer), token);
    EXPECT_FALSE(read_error);
    EXPECT_EQ(std::string_view(buffer.data(), read), sent);
    EXPECT_TRUE(strand->running_in_this_thread());

    auto read_nothing = [&]() -> async::Task<void> {
      auto [error, n] = co_await b.async_read_some(boost::asio::buffer(buffer), token);
      EXPECT_EQ(error, boost::asio::error::operation_aborted);
    };
    const auto waited = co_await async::timeout(1s, read_nothing());
    EXPECT_FALSE(waited.has_value());
  }());
}

// A dispatch runs at once on its own strand, and on the target's strand from another task.
TEST(PooledHandoff, ADispatchRunsOnTheTargetStrand) {
  async::testing::run_paused([]() -> async::Task<void> {
    const auto own = co_await boost::asio::this_coro::executor;
    bool ran = false;
    async::dispatch_pooled(own, [&] { ran = true; });
    EXPECT_TRUE(ran);

    async::Notify done;
    bool on_target = false;
    auto dispatch_from_another_task = [&]() -> async::Task<void> {
      async::dispatch_pooled(own, [&] {
        on_target = own.target<async::Strand>()->running_in_this_thread();
        done.notify_one();
      });
      co_return;
    };
    auto other = async::spawn(dispatch_from_another_task());
    co_await done.notified();
    EXPECT_TRUE(on_target);
    co_await other.join();
  }());
}

TEST(PooledHandoff, PostToAnIoThreadRunsThere) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::promise<std::thread::id> ran_on;
  async::post_to_io_thread(io.get_executor(), [&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(ran_on.get_future().get(), runner.get_id());
  work.reset();
  runner.join();
}

}  // namespace
