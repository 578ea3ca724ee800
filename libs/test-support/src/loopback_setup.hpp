#pragma once
// What the loopback fakes share: serving the run's test certificate and listening on the loopback address.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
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

}  // namespace test_support::detail
