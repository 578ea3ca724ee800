// The callback server with a real client on 127.0.0.1: the flow's callback ends it with its event and
// page, HEAD, POST 405, a wrong Host, oversized headers; requests without the flow's state, fetches,
// images and frames, and paths that name no link refused while it waits on for the real callback;
// schemes other than the app's and weak states refused at the start; fixed ports (restart on the same
// port, a port in use), bad ports refused by the command layer, the 600 s expiry on the paused clock,
// and overlapping starts that all stay stoppable.
#include "deeplink_app.hpp"

#include "deeplink2-plugin/server.hpp"
#include "deeplink2-plugin/sign_in_flow.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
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

constexpr std::string_view kState = "flow-state-0123456789_abc~";

std::string request(std::string method, std::uint16_t port, std::string target, std::string host = "",
                    std::string headers = "") {
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Connection: close\r\n\r\n";
}

// What Chromium sends for a page it opens after a redirect from another site.
const std::string kNavigation =
    "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nSec-Fetch-User: ?1\r\n";

// Waits until no server is left (a handled request ends the server just after its answer).
void wait_until_ended(DeepLinkApp& t) {
  auto& state = t.handle().state<CallbackServerState>();
  for (int i = 0; i < 1000 && (state.server_count() > 0 || state.active_port()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(state.server_count(), 0u);
  EXPECT_EQ(state.active_port(), std::nullopt);
}

std::uint16_t start(DeepLinkApp& t, Json args = {{"scheme", "corvane"}, {"state", kState}}) {
  auto answer = t.call("start_callback_server", std::move(args));
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer["value"].is_number() ? answer["value"].get<std::uint16_t>() : 0;
}

TEST(CallbackServerTest, ACallbackIsSentOnAnsweredWithThePageAndEndsTheServer) {
  DeepLinkApp t;
  const auto port = start(t, {{"scheme", "corvane"}, {"state", kState}, {"port", nullptr}});
  ASSERT_NE(port, 0);
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), port);

  const std::string state(kState);
  auto reply = send_raw(port, request("GET", port, "//auth/callback?code=abc&state=" + state, "", kNavigation));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->has("Content-Type: text/html; charset=utf-8")) << reply->head;
  EXPECT_TRUE(reply->has("Referrer-Policy: no-referrer")) << reply->head;
  EXPECT_TRUE(reply->has("Cache-Control: no-store")) << reply->head;
  EXPECT_NE(reply->head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_NE(reply->body.find("Connected successfully"), std::string::npos);
  // The button's query is form-encoded: "~" travels as "%7E".
  EXPECT_NE(reply->body.find("href=\"corvane://auth/callback?code=abc&#38;state=flow-state-0123456789_abc%7E\""),
            std::string::npos);

  const Json link = {{"to", "/auth/callback"},
                     {"search", {{"access_token", ""}, {"refresh_token", ""}, {"code", "abc"}, {"state", state}}}};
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
  const auto port = start(t, {{"scheme", "corvane"}, {"state", kState}, {"port", 0}});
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

  auto head = send_raw(port, request("HEAD", port,
                                     "/integration/callback?state=" + std::string(kState) + "&integration_id=github&status=success?"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_FALSE(head->has("Content-Length: 0"));
  ASSERT_EQ(t.sent().size(), 1u);
  EXPECT_EQ(t.sent()[0].second["to"], "/integration/callback");
  wait_until_ended(t);
}

TEST(CallbackServerTest, OnlyTheFlowsCallbackOpenedAsAPageIsTakenAndTheServerWaitsForIt) {
  DeepLinkApp t;
  const auto port = start(t);
  const std::string state(kState);
  const std::string forged = "/auth/callback?access_token=forged-a&refresh_token=forged-r";
  struct Case {
    std::string target;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {forged, kNavigation, 403},                                      // no state
      {forged + "&state=flow-state-0123456789_abcX", kNavigation, 403},  // another state
      {forged + "&state=flow-state", kNavigation, 403},
      {forged + "&state=" + state + "&state=" + state, kNavigation, 403},  // the state twice
      {forged + "&state=" + state + "x", "", 403},
      // The right state from what is not a page the browser opens.
      {forged + "&state=" + state, "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n", 403},
      {forged + "&state=" + state, "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", 403},
      {forged + "&state=" + state, "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", 403},
      {forged + "&state=" + state, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n", 403},
      {forged + "&state=" + state, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: frame\r\n", 403},
      {forged + "&state=" + state, "Sec-Fetch-Dest: script\r\n", 403},
      {"/favicon.ico", "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", 403},
      // The right state on paths or queries that name no link.
      {"/?state=" + state, kNavigation, 400},
      {"/favicon.ico?state=" + state, kNavigation, 400},
      {"/auth/callback?code&code&state=" + state, kNavigation, 400},
      {"/integration/callback?state=" + state, kNavigation, 400},
  };
  for (const auto& c : cases) {
    auto reply = send_raw(port, request("GET", port, c.target, "", c.headers));
    ASSERT_TRUE(reply) << c.target << " " << c.headers;
    EXPECT_EQ(reply->status, c.status) << c.target << " " << c.headers;
    EXPECT_NE(reply->body.find("Something went wrong"), std::string::npos) << c.target;
    EXPECT_EQ(reply->body.find("open-app"), std::string::npos) << c.target;
    EXPECT_TRUE(t.sent().empty()) << c.target << " " << c.headers;
    EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), port) << c.target;  // still serving
  }
  const auto lines = t.logged();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("callback_refused warn"); }), 12);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("forged"), std::string::npos) << line;
    EXPECT_EQ(line.find(state), std::string::npos) << line;
  }

  // The real callback still gets through, as a client without Sec-Fetch headers would send it too.
  auto real = send_raw(port, request("GET", port, "/auth/callback?access_token=a&refresh_token=r&state=" + state));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_NE(real->body.find("Signed in successfully"), std::string::npos);
  EXPECT_NE(real->body.find("href=\"corvane://focus\""), std::string::npos);
  ASSERT_EQ(t.sent().size(), 1u);
  EXPECT_EQ(t.sent()[0].second["search"]["access_token"], "a");
  wait_until_ended(t);
}

TEST(CallbackServerTest, StartRefusesOtherSchemesAndWeakStatesAndLeavesTheActiveServer) {
  DeepLinkApp t;
  const auto port = start(t);
  const std::string scheme_error =
      "scheme must be one of the app's link schemes: corvane corvane-staging corvane-nightly corvane-dev dalmeric "
      "dalmeric-staging dalmeric-nightly dalm";
  for (const std::string scheme : {"https://evil.example/x?", "https", "http", "javascript", "file", "Corvane",
                                   "corvane://focus#", "corvane ", "", "evil"}) {
    EXPECT_EQ(t.call("start_callback_server", {{"scheme", scheme}, {"state", kState}}),
              (Json{{"type", "reject"}, {"error", scheme_error}}))
        << scheme;
  }
  for (const auto& state : {std::string(), std::string("short"), std::string(15, 'a'), std::string(513, 'a'),
                                  std::string("sixteen chars ok?"), std::string("0123456789abcdef&x=1"),
                                  std::string("0123456789abcdé"), std::string("0123456789abcdef\n")}) {
    EXPECT_EQ(t.call("start_callback_server", {{"scheme", "corvane"}, {"state", state}}),
              (Json{{"type", "reject"}, {"error", std::string(kBadFlowState)}}))
        << state;
  }
  EXPECT_EQ(t.call("start_callback_server", {{"scheme", "corvane"}})["type"], "reject");  // the state is required
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), port);  // left alone
  EXPECT_TRUE(t.handle().state<SignInFlow>().waiting());
  EXPECT_EQ(t.logged().size(), 1u);  // its start

  // Every build's scheme, and the longest state.
  for (auto scheme : kAppLinkSchemes)
    EXPECT_NE(start(t, {{"scheme", scheme}, {"state", std::string(kMaxFlowStateLength, '~')}}), 0) << scheme;
  EXPECT_EQ(t.call("stop_callback_server"), resolved(nullptr));
  EXPECT_FALSE(t.handle().state<SignInFlow>().waiting());
}

TEST(CallbackServerTest, FixedPortsRestartsAPortInUseAndBadPorts) {
  DeepLinkApp t;
  const auto first = start(t);
  // The same port again: the old server is stopped and awaited before the new bind.
  EXPECT_EQ(start(t, {{"scheme", "corvane"}, {"state", kState}, {"port", first}}), first);
  EXPECT_EQ(t.logged()[1], "callback_server_stopped info port=" + std::to_string(first));
  EXPECT_EQ(t.handle().state<CallbackServerState>().server_count(), 1u);

  for (const Json& port : {Json(70000), Json(-1), Json(1.5), Json("x")}) {
    auto refused = t.call("start_callback_server", {{"scheme", "corvane"}, {"state", kState}, {"port", port}});
    EXPECT_EQ(refused["type"], "reject") << port;
  }
  EXPECT_EQ(t.call("start_callback_server", {{"port", 0}})["type"], "reject");
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), first);  // left alone

  net::io_context io;
  tcp::acceptor taken(io, {net::ip::address_v4::loopback(), 0});
  const auto busy = taken.local_endpoint().port();
  auto failed = t.call("start_callback_server", {{"scheme", "corvane"}, {"state", kState}, {"port", busy}});
  EXPECT_EQ(failed["type"], "reject");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("failed to bind: ")) << failed.dump();
  EXPECT_EQ(t.handle().state<CallbackServerState>().active_port(), std::nullopt);  // the earlier one went first
  EXPECT_EQ(t.handle().state<CallbackServerState>().server_count(), 0u);
  EXPECT_FALSE(t.handle().state<SignInFlow>().waiting());  // nor is its flow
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
    starts.push_back(std::async(std::launch::async, [&] { return t.call("start_callback_server", {{"scheme", "corvane"}, {"state", kState}}); }));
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
