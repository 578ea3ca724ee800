#include "fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <map>

namespace host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using testing::TestApp;

class MapAssets : public AssetSource {
 public:
  std::optional<Asset> get(std::string_view path) const override {
    auto found = files_.find(std::string(path));
    if (found == files_.end()) return std::nullopt;
    return Asset{found->second.first, {reinterpret_cast<const unsigned char*>(found->second.second.data()),
                                       found->second.second.size()}};
  }
  std::map<std::string, std::pair<std::string_view, std::string>> files_{
      {"/index.html", {"text/html; charset=utf-8", "<!doctype html><title>app</title>"}},
      {"/assets/app.js", {"text/javascript; charset=utf-8", "console.log(1)"}},
  };
};

Builder ping_builder() {
  CommandTable commands;
  commands.add("ping", {}, [](const Call&) { return std::string("pong"); });
  Builder builder;
  builder.invoke_handler(std::move(commands));
  return builder;
}

Context context_with_assets() {
  Context context;
  context.assets = std::make_shared<MapAssets>();
  return context;
}

struct Server {
  TestApp t{ping_builder(), context_with_assets(), {"main"}};
  std::uint16_t port = headless_endpoint(t.handle().backend())->port;
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string origin = "http://" + host;
};

struct Client {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};

  // The status of the handshake: 101 when upgraded.
  unsigned connect(std::uint16_t port, const std::string& host, const std::string& target, const std::string& origin) {
    tcp::resolver resolver(io);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    websocket::response_type response;
    beast::error_code error;
    ws.handshake(response, host, target, error);
    return response.result_int();
  }

  json read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
};

http::response<http::string_body> get(std::uint16_t port, const std::string& host, const std::string& target) {
  net::io_context io;
  beast::tcp_stream stream(io);
  tcp::resolver resolver(io);
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

TEST(HeadlessTransport, RefusesBridgeConnectionsWithoutTheTokenOrFromElsewhere) {
  Server s;
  struct Case {
    std::string name, host, target, origin;
    unsigned status;
  };
  const std::vector<Case> cases{
      {"right token", s.host, "/bridge?token=test-token", s.origin, 101},
      {"localhost names", "localhost:" + std::to_string(s.port), "/bridge?token=test-token&label=main",
       "http://localhost:" + std::to_string(s.port), 101},
      {"no token", s.host, "/bridge", s.origin, 403},
      {"wrong token", s.host, "/bridge?token=test-tokem", s.origin, 403},
      {"foreign origin", s.host, "/bridge?token=test-token", "http://evil.example", 403},
      {"origin on another port", s.host, "/bridge?token=test-token", "http://127.0.0.1:1", 403},
      {"foreign host", "evil.example:" + std::to_string(s.port), "/bridge?token=test-token", s.origin, 403},
      {"label without a window", s.host, "/bridge?token=test-token&label=composer", s.origin, 404},
  };
  for (const auto& c : cases) {
    Client client;
    EXPECT_EQ(client.connect(s.port, c.host, c.target, c.origin), c.status) << c.name;
  }
}

TEST(HeadlessTransport, AnswersAnInvokeAndDeliversEvents) {
  Server s;
  Client client;
  ASSERT_EQ(client.connect(s.port, s.host, "/bridge?token=test-token&label=main", s.origin), 101u);
  client.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"ping","args":{}})")));
  EXPECT_EQ(client.read(), (json{{"type", "resolve"}, {"id", 1}, {"value", "pong"}}));

  s.t.handle().emit("hello", json{{"to", "all"}});
  ASSERT_TRUE(s.t.handle().emit_to("main", "hello-main", 1));
  EXPECT_EQ(client.read(), (json{{"type", "event"}, {"event", "hello"}, {"payload", {{"to", "all"}}}}));
  EXPECT_EQ(client.read(), (json{{"type", "event"}, {"event", "hello-main"}, {"payload", 1}}));
}

TEST(HeadlessTransport, ServesAssetsAndTheAppShellWithItsPolicy) {
  Server s;
  auto shell = get(s.port, s.host, "/app/note/42?x=1");
  EXPECT_EQ(shell.result(), http::status::ok);
  EXPECT_EQ(shell.body(), "<!doctype html><title>app</title>");
  EXPECT_EQ(shell["Content-Security-Policy"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src 'self' ws://127.0.0.1:" + std::to_string(s.port) + " ws://localhost:" +
                std::to_string(s.port) + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");

  auto script = get(s.port, s.host, "/assets/app.js");
  EXPECT_EQ(script.result(), http::status::ok);
  EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body(), "console.log(1)");

  EXPECT_EQ(get(s.port, s.host, "/assets/missing.js").result(), http::status::not_found);
  EXPECT_EQ(get(s.port, "evil.example:" + std::to_string(s.port), "/app").result(), http::status::forbidden);
}

TEST(HeadlessTransport, ShowingMainAnnouncesTheUrlOnce) {
  Server s;
  ASSERT_TRUE(s.t.handle().window("main")->show());
  ASSERT_TRUE(s.t.handle().window("main")->show());
  EXPECT_EQ(s.t.announced,
            std::vector<std::string>{"Brevanto UI: http://127.0.0.1:" + std::to_string(s.port) + "/app?token=test-token"});
}

}  // namespace
}  // namespace host
