// The callback server with a real client on 127.0.0.1: a callback ends it with its event and page,
// HEAD, POST 405, a wrong Host, the failure page for unknown paths, oversized headers, fixed ports
// (restart on the same port, a port in use), bad ports refused by the command layer, the 600 s expiry on
// the paused clock, and overlapping starts that all stay stoppable.
#include "deeplink_app.hpp"

#include "deeplink2-plugin/server.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>

namespace deeplink2_plugin {
namespace {

using namespace std::chrono_literals;
using testing::DeepLinkApp;
using testing::Json;
using testing::resolved;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  bool has(std::string_view header_line) const { return head.find(std::string("\r\n") + std::string(header_line) + "\r\n") != std::string::npos; }
};

// Sends `request` as it stands and reads until the server closes; none when the connection is refused.
std::optional<Reply> send_raw(std::uint16_t port, const std::string& request) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({net::ip::address_v4::loopback(), port}, error);
  if (error) return std::nullopt;
  timeval patience{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  net::write(socket, net::buffer(request));
  std::string text;
  net::read(socket, net::dynamic_buffer(text), error);
  Reply reply;
  const auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = text.substr(0, end + 2);
  reply.body = text.substr(end + 4);
  reply.status = std::stoi(text.substr(9, 3));
  return reply;
}

std::string request(std::string method, std::uint16_t port, std::string target, std::string host = "") {
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// Waits until no server is left (a handled request ends the server just after its answer).
void wait_until_ended(DeepLinkApp& t) {
  auto& state = t.handle().state<CallbackServerState>();
  for (int i = 0; i < 1000 && (state.server_count() > 0 || state.active_port()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(state.server_count(), 0u);
  EXPECT_EQ(state.active_port(), std::nullopt);
}

std::uint16_t start(DeepLinkApp& t, Json args = {{"scheme", "corvane"}}) {
  auto answer = t.call("start_callback_server", std::move(args));
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer["value"].is_number() ? answer["value"].get<std::uint16_t>() : 0;
}

TEST(CallbackServerTest, ACallbackIsSentOnAnsweredWithThePageAndEndsTheServer) {
  DeepLinkApp t;
  const auto port = start(t, {{"scheme", "corvane"}, {"port", nullptr}});
  ASSERT_NE(port, 0);
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), port);

  auto reply = send_raw(port, request("GET", port, "//auth/callback?code=abc&state=xyz"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->has("Content-Type: text/html; charset=utf-8")) << reply->head;
  EXPECT_TRUE(reply->has("Referrer-Policy: no-referrer")) << reply->head;
  EXPECT_TRUE(reply->has("Cache-Control: no-store")) << reply->head;
  EXPECT_NE(reply->head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_NE(reply->body.find("Connected successfully"), std::string::npos);
  EXPECT_NE(reply->body.find("href=\"corvane://auth/callback?code=abc&#38;state=xyz\""), std::string::npos);

  const Json link = {{"to", "/auth/callback"},
                     {"search", {{"access_token", ""}, {"refresh_token", ""}, {"code", "abc"}, {"state", "xyz"}}}};
  EXPECT_EQ(t.sent(), (std::vector<std::pair<std::string, Json>>{{"plugin:deeplink2:deep-link-event", link}}));
  wait_until_ended(t);
  EXPECT_FALSE(send_raw(port, request("GET", port, "/auth/callback")));  // nobody listens any more
  EXPECT_EQ(t.logged(), (std::vector<std::string>{"callback_server_started info port=" + std::to_string(port),
                                                  "callback_received info path=auth/callback",
                                                  "deeplink_emitted info kind=/auth/callback"}));
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));  // an ended server leaves nothing to stop
  EXPECT_EQ(t.logged().size(), 3u);
}

TEST(CallbackServerTest, WrongHostOtherMethodsAndBigHeadersLeaveItRunningAndHeadEndsIt) {
  DeepLinkApp t;
  const auto port = start(t, {{"scheme", "corvane"}, {"port", 0}});
  for (const auto* host : {"evil.example", "127.0.0.1", "localhost:1", "127.0.0.2:"}) {
    auto reply = send_raw(port, request("GET", port, "/auth/callback?code=abc", host));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << host;
  }
  auto post = send_raw(port, request("POST", port, "/auth/callback?code=abc", "localhost:" + std::to_string(port)));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_TRUE(post->has("Allow: GET, HEAD")) << post->head;
  auto big = send_raw(port, "GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: " +
                                std::string(kMaxCallbackHeaderBytes, 'a') + "\r\n\r\n");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 431);
  EXPECT_TRUE(t.sent().empty());
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), port);

  auto head = send_raw(port, request("HEAD", port, "/integration/callback?integration_id=github&status=success?"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_FALSE(head->has("Content-Length: 0"));
  ASSERT_EQ(t.sent().size(), 1u);
  EXPECT_EQ(t.sent()[0].second["to"], "/integration/callback");
  wait_until_ended(t);
}

TEST(CallbackServerTest, PathsThatNameNoLinkGetTheFailurePageAndEndTheServer) {
  for (const std::string target : {"/", "/favicon.ico", "/auth/callback?code&code", "/integration/callback"}) {
    DeepLinkApp t;
    const auto port = start(t);
    auto reply = send_raw(port, request("GET", port, target));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("Something went wrong"), std::string::npos) << target;
    EXPECT_EQ(reply->body.find("open-app"), std::string::npos) << target;
    EXPECT_TRUE(t.sent().empty());
    wait_until_ended(t);
    const auto lines = t.logged();
    ASSERT_EQ(lines.size(), 3u) << target;
    auto path = target.substr(1, target.find('?') - 1);
    EXPECT_TRUE(lines[2].starts_with("deeplink_parse_failed error error=")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(" path=" + base::log::format_value(path))) << lines[2];
  }
}

TEST(CallbackServerTest, FixedPortsRestartsAPortInUseAndBadPorts) {
  DeepLinkApp t;
  const auto first = start(t);
  // The same port again: the old server is stopped and awaited before the new bind.
  EXPECT_EQ(start(t, {{"scheme", "corvane"}, {"port", first}}), first);
  EXPECT_EQ(t.logged()[1], "callback_server_stopped info port=" + std::to_string(first));
  EXPECT_EQ(t.handle().state<CallbackServerState>().server_count(), 1u);

  for (const Json& port : {Json(70000), Json(-1), Json(1.5), Json("x")}) {
    auto refused = t.call("start_callback_server", {{"scheme", "corvane"}, {"port", port}});
    EXPECT_EQ(refused["type"], "reject") << port;
  }
  EXPECT_EQ(t.call("start_callback_server", {{"port", 0}})["type"], "reject");
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), first);  // left alone

  net::io_context io;
  tcp::acceptor taken(io, {net::ip::address_v4::loopback(), 0});
  const auto busy = taken.local_endpoint().port();
  auto failed = t.call("start_callback_server", {{"scheme", "corvane"}, {"port", busy}});
  EXPECT_EQ(failed["type"], "reject");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("failed to bind: ")) << failed.dump();
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), std::nullopt);  // the earlier one went first
  EXPECT_EQ(t.handle().state<CallbackServerState>().server_count(), 0u);
  const auto lines = t.logged().size();
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_EQ(t.logged().size(), lines);
}

TEST(CallbackServerTest, AServerNobodyCallsEndsAfter600Seconds) {
  async::testing::PausedClock paused;
  DeepLinkApp t;
  const auto begun = async::Clock::global().now();
  const auto port = start(t);
  // The server's own timer is the only one: time moves to it once the server waits.
  for (int i = 0; i < 1000 && !async::Clock::global().advance_to_next_timer(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(async::Clock::global().now() - begun, 600s);
  wait_until_ended(t);
  EXPECT_EQ(t.logged().back(), "callback_server_expired info port=" + std::to_string(port));
  EXPECT_TRUE(t.sent().empty());
}

TEST(CallbackServerTest, AServerStillRunningEndsWithTheApplication) {
  std::uint16_t port = 0;
  {
    DeepLinkApp t;
    port = start(t);
    ASSERT_TRUE(send_raw(port, request("POST", port, "/")));  // listening
    t.handle().exit(0);
    ASSERT_EQ(t.app->loop().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 1000 && t.handle().state<CallbackServerState>().server_count() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(t.handle().state<CallbackServerState>().server_count(), 0u);
  }
  EXPECT_FALSE(send_raw(port, request("GET", port, "/auth/callback")));
}

TEST(CallbackServerTest, OverlappingStartsLeaveOneServerThatStopEnds) {
  DeepLinkApp t;
  std::vector<std::future<Json>> starts;
  for (int i = 0; i < 6; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return t.call("start_callback_server", {{"scheme", "corvane"}}); }));
  std::vector<std::uint16_t> ports;
  for (auto& started : starts) ports.push_back(started.get()["value"].get<std::uint16_t>());
  auto& state = t.handle().state<CallbackServerState>();
  EXPECT_EQ(state.server_count(), 1u);  // each start stopped the one before it
  ASSERT_TRUE(state.active_port());
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_EQ(state.server_count(), 0u);
  for (auto port : ports) EXPECT_FALSE(send_raw(port, request("GET", port, "/auth/callback")));
}

}  // namespace
}  // namespace deeplink2_plugin
