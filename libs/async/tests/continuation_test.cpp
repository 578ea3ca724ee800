#include <array>
#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/continuation.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::local::stream_protocol;
constexpr auto kResult = async::as_continuation(boost::asio::as_tuple(boost::asio::use_awaitable));

// The wrapped handler is still the coroutine's: its results reach it, it resumes on the task's strand,
// and a cancellation reaches the operation through the handler's slot (else the timeout never ends).
TEST(AsContinuation, DeliversTheResultOnTheTasksStrandAndKeepsItsCancellation) {
  async::testing::run_paused([]() -> async::Task<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto* strand = executor.target<async::Strand>();
    if (strand == nullptr) {
      ADD_FAILURE() << "the task runs on no Strand";
      co_return;
    }
    // Sockets on the plain io_context: only the handler's own executor brings the completion back.
    stream_protocol::socket a(async::inner_executor(executor)), b(async::inner_executor(executor));
    boost::asio::local::connect_pair(a, b);

    const std::string_view sent = "chunk";
    auto [write_error, written] = co_await a.async_write_some(boost::asio::buffer(sent), kResult);
    EXPECT_FALSE(write_error);
    EXPECT_EQ(written, sent.size());
    EXPECT_TRUE(strand->running_in_this_thread());

    std::array<char, 16> buffer{};
    auto [read_error, read] = co_await b.async_read_some(boost::asio::buffer(buffer), kResult);
    EXPECT_FALSE(read_error);
    EXPECT_EQ(std::string_view(buffer.data(), read), sent);

    auto read_nothing = [&]() -> async::Task<void> {
      auto [error, n] = co_await b.async_read_some(boost::asio::buffer(buffer), kResult);
      EXPECT_EQ(error, boost::asio::error::operation_aborted);
    };
    const auto waited = co_await async::timeout(1s, read_nothing());
    EXPECT_FALSE(waited.has_value());
  }());
}

}  // namespace
