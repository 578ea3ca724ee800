#include "async/readable.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async {

Task<void> readable(int fd) {
  // The reactor watches a duplicate, which the descriptor object closes; the caller's stays as it is.
  const int watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) throw std::system_error(errno, std::generic_category(), "watching a descriptor");
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor descriptor(executor, watched);
  co_await descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
}

}  // namespace async
