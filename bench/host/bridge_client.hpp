#pragma once
// A page's bridge connection for the benchmarks: a Beast WebSocket client on 127.0.0.1, connected to a
// headless app's bridge as window "main" (create that window first).
#include <host/app.hpp>
#include <host/headless.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

namespace bench_support {

class BridgeClient {
 public:
  explicit BridgeClient(const host::AppHandle& app) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    const auto endpoint = *host::headless_endpoint(app.backend());
    const auto host = "127.0.0.1:" + std::to_string(endpoint.port);
    net::ip::tcp::resolver resolver(io_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(endpoint.port)));
    ws_.next_layer().set_option(net::ip::tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
      request.set(boost::beast::http::field::origin, "http://" + host);
    }));
    ws_.handshake(host, "/bridge?token=" + endpoint.token + "&label=main");
    ws_.text(true);
  }
  ~BridgeClient() {
    boost::beast::error_code ignored;
    ws_.close(boost::beast::websocket::close_code::normal, ignored);
  }

  void write(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  std::string read() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
};

}  // namespace bench_support
