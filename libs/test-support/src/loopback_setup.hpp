#pragma once
// What the loopback fakes share: serving the run's test certificate and listening on the loopback address.
#include <async/clock.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "test-support/test_certificate.hpp"

namespace test_support::detail {

// Makes `ssl` serve a fresh test certificate; returns the certificate PEM for clients to trust.
inline std::string serve_test_certificate(boost::asio::ssl::context& ssl) {
  auto [cert, key] = make_test_certificate();
  ssl.use_certificate_chain(boost::asio::buffer(cert));
  ssl.use_private_key(boost::asio::buffer(key), boost::asio::ssl::context::pem);
  return cert;
}

// Binds `acceptor` to a free port on the loopback address (127.0.0.1, or ::1) and listens.
inline void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, const char* address = "127.0.0.1") {
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(address), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
}

// Waits until the project clock reads `until`, looking every millisecond of real time.
inline boost::asio::awaitable<void> wait_for_project_clock(async::TimePoint until) {
  namespace asio = boost::asio;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (async::Clock::global().now() < until) {
    tick.expires_after(std::chrono::milliseconds(1));
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Waits until the project clock has moved `pause` on.
inline boost::asio::awaitable<void> wait_on_project_clock(std::chrono::milliseconds pause) {
  if (pause.count() > 0) co_await wait_for_project_clock(async::Clock::global().now() + pause);
}

}  // namespace test_support::detail
