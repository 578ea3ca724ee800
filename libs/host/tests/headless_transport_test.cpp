#include "fixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <host/asset_scope.hpp>
#include <host/command_table.hpp>
#include <host/uploads.hpp>
#include <test-support/temp_dir.hpp>
#include <json/schema.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <async/clock.hpp>
#include <base/log.hpp>
#include <atomic>
#include <cctype>
#include <future>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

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

// A record whose declared key order is not the sorted one.
struct Reply {
  std::string zeta;
  int alpha = 0;
};
constexpr auto json_schema(::json::tag<Reply>) {
  return ::json::record<Reply>("Reply", ::json::field("zeta", &Reply::zeta), ::json::field("alpha", &Reply::alpha));
}

}  // namespace

template <>
struct Describe<Reply> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"Reply", Record{{{"zeta", host::describe<std::string>(types)}, {"alpha", host::describe<std::int32_t>(types)}}}});
  }
};

namespace {

Builder ping_builder() {
  CommandTable commands;
  commands.add("ping", {}, [](const Call&) { return std::string("pong"); });
  commands.add("reply", {}, [](const Call&) { return Reply{"z", 1}; });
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

  json read() { return json::parse(read_text()); }

  std::string read_text() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  // Blocking reads give up after `limit` instead of waiting for ever.
  void read_timeout(std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
};

http::response<http::string_body> get(std::uint16_t port, const std::string& host, const std::string& target,
                                      std::optional<std::string> range = std::nullopt) {
  net::io_context io;
  beast::tcp_stream stream(io);
  tcp::resolver resolver(io);
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  if (range) request.set(http::field::range, *range);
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

// A browser may keep the connection a while after its close frame: the page has gone all the same,
// and whoever waits for it (an exit) hears so at once.
TEST(HeadlessTransport, APageHasGoneOnceItSendsItsCloseFrame) {
  Server s;
  struct Heard {
    std::promise<std::pair<std::string, bool>> closed;  // the label, and whether it still counted
    std::atomic<bool> told{false};
  };
  auto heard = std::make_shared<Heard>();
  s.t.handle().on_page_closed([heard](AppHandle app, const std::string& label) {
    if (!heard->told.exchange(true)) heard->closed.set_value({label, app.page_connected(label)});
  });
  Client client;
  ASSERT_EQ(client.connect(s.port, s.host, "/bridge?token=test-token&label=main", s.origin), 101u);
  client.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"ping","args":{}})")));
  EXPECT_EQ(client.read(), (json{{"type", "resolve"}, {"id", 1}, {"value", "pong"}}));
  EXPECT_TRUE(s.t.handle().page_connected("main"));

  // The close frame alone (code 1001, a zero mask): the client neither reads on nor ends the connection.
  const unsigned char close_frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe9};
  net::write(client.ws.next_layer(), net::buffer(close_frame));
  auto closed = heard->closed.get_future();
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the page still counts";
  EXPECT_EQ(closed.get(), (std::pair<std::string, bool>{"main", false}));
}

// What the page receives, byte for byte: the envelope in protocol order, a typed value in its
// declared key order; a malformed message is answered and the connection stays.
TEST(HeadlessTransport, WritesDeclaredKeyOrderAndAnswersMalformedMessages) {
  Server s;
  Client client;
  ASSERT_EQ(client.connect(s.port, s.host, "/bridge?token=test-token&label=main", s.origin), 101u);
  client.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"reply","args":{}})")));
  EXPECT_EQ(client.read_text(), R"({"type":"resolve","id":1,"value":{"zeta":"z","alpha":1}})");
  ASSERT_TRUE(s.t.handle().emit_to("main", Event<Reply>{"reply-event"}, Reply{"y", 2}));
  EXPECT_EQ(client.read_text(), R"({"type":"event","event":"reply-event","payload":{"zeta":"y","alpha":2}})");

  client.ws.write(net::buffer(std::string(R"({"type":["invoke"],"id":2,"cmd":"ping"})")));
  EXPECT_EQ(client.read_text(), R"({"type":"reject","id":2,"error":"invalid message: `type` must be the string \"invoke\""})");
  client.ws.write(net::buffer(std::string(R"({"type":"invoke","id":3,"cmd":"ping"})")));
  EXPECT_EQ(client.read(), (json{{"type", "resolve"}, {"id", 3}, {"value", "pong"}}));
}

// A command answered inline is answered on the connection's own strand, where its answer could be
// written at once; an event sent from another thread just before must still reach the page first.
TEST(HeadlessTransport, AnAnswerNeverOvertakesAMessageSentBeforeIt) {
  CommandTable commands;
  commands.add("emit_then_answer", {"n"}, [](const Call& call, int n) {
    std::thread([&] { (void)call.app.emit_to(call.window_label(), "before", n); }).join();
    return n;
  });
  Builder builder;
  builder.invoke_handler(std::move(commands));
  TestApp t{std::move(builder), context_with_assets(), {"main"}};
  const auto port = headless_endpoint(t.handle().backend())->port;
  const auto host = "127.0.0.1:" + std::to_string(port);
  Client client;
  ASSERT_EQ(client.connect(port, host, "/bridge?token=test-token&label=main", "http://" + host), 101u);
  client.read_timeout(std::chrono::seconds(20));
  constexpr int kCalls = 200;
  for (int n = 1; n <= kCalls; ++n)
    client.ws.write(net::buffer(R"({"type":"invoke","id":)" + std::to_string(n) +
                                R"(,"cmd":"emit_then_answer","args":{"n":)" + std::to_string(n) + "}}"));
  for (int n = 1; n <= kCalls; ++n) {
    ASSERT_EQ(client.read(), (json{{"type", "event"}, {"event", "before"}, {"payload", n}})) << n;
    ASSERT_EQ(client.read(), (json{{"type", "resolve"}, {"id", n}, {"value", n}})) << n;
  }
}

// Each window's pages join with that window's token: a page cannot take another window's label.
TEST(HeadlessTransport, APageJoinsOnlyTheWindowItsTokenBelongsTo) {
  Server s;
  ASSERT_TRUE(s.t.handle().create_window({.label = "composer"}));
  const auto composer = headless_window_token(s.t.handle().backend(), "composer");
  ASSERT_TRUE(composer);
  EXPECT_NE(*composer, "test-token");
  struct Case {
    std::string name, target;
    unsigned status;
  };
  const std::vector<Case> cases{
      {"launch token claiming another window", "/bridge?token=test-token&label=composer", 403},
      {"window token claiming main", "/bridge?token=" + *composer + "&label=main", 403},
      {"window token for its own window", "/bridge?token=" + *composer + "&label=composer", 101},
      {"window token, label left out", "/bridge?token=" + *composer, 101},
      {"window token, label of no window", "/bridge?token=" + *composer + "&label=nobody", 404},
  };
  for (const auto& c : cases) {
    Client client;
    EXPECT_EQ(client.connect(s.port, s.host, c.target, s.origin), c.status) << c.name;
  }
  Client page;
  ASSERT_EQ(page.connect(s.port, s.host, "/bridge?token=" + *composer, s.origin), 101u);
  page.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"ping"})")));
  EXPECT_EQ(page.read()["value"], "pong");  // the page is open on the back end's side
  ASSERT_TRUE(s.t.handle().emit_to("composer", "to-composer", 1));
  EXPECT_EQ(page.read()["event"], "to-composer");

  ASSERT_TRUE(s.t.handle().window("composer")->show());
  EXPECT_EQ(s.t.announced.back(), "Brevanto window composer: http://127.0.0.1:" + std::to_string(s.port) +
                                       "/app?token=" + *composer + "&label=composer");
  ASSERT_TRUE(s.t.handle().window("composer")->destroy());
  Client late;
  EXPECT_EQ(late.connect(s.port, s.host, "/bridge?token=" + *composer, s.origin), 403u);
}

TEST(HeadlessTransport, AMessageAboveTheSizeLimitEndsOnlyThatConnection) {
  Server s;
  Client big;
  ASSERT_EQ(big.connect(s.port, s.host, "/bridge?token=test-token", s.origin), 101u);
  big.read_timeout(std::chrono::seconds(20));
  beast::error_code error;
  big.ws.write(net::buffer(std::string(5 * 1024 * 1024, ' ')), error);
  beast::flat_buffer buffer;
  big.ws.read(buffer, error);
  EXPECT_TRUE(error) << "the connection is closed";
  EXPECT_NE(error, net::error::would_block);

  Client next;
  ASSERT_EQ(next.connect(s.port, s.host, "/bridge?token=test-token", s.origin), 101u);
  next.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"ping"})")));
  EXPECT_EQ(next.read()["value"], "pong");
}

// A page that reads nothing: what waits for it is bounded, then its connection goes.
TEST(HeadlessTransport, APageThatNeverReadsLosesItsConnectionInsteadOfGrowingTheProcess) {
  Server s;
  Client idle;
  ASSERT_EQ(idle.connect(s.port, s.host, "/bridge?token=test-token", s.origin), 101u);
  idle.ws.write(net::buffer(std::string(R"({"type":"invoke","id":1,"cmd":"ping"})")));
  ASSERT_EQ(idle.read()["value"], "pong");  // open on the back end's side; from here it reads nothing
  idle.read_timeout(std::chrono::seconds(20));
  const std::string payload(1024 * 1024, 'x');
  constexpr int kEvents = 64;
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(s.t.handle().emit_to("main", "big", payload));
  int delivered = 0;
  beast::error_code error;
  while (!error) {
    beast::flat_buffer buffer;
    idle.ws.read(buffer, error);
    if (!error) ++delivered;
  }
  EXPECT_LT(delivered, kEvents);  // what the socket buffers held, then the end
  EXPECT_NE(error, net::error::would_block) << "the server ended the connection";
}

TEST(HeadlessTransport, ConnectionsThatNeverUpgradeAreCapped) {
  Server s;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  net::io_context io;
  auto open_idle = [&] {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->connect({net::ip::make_address("127.0.0.1"), s.port});
    timeval tv{10, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return socket;
  };
  for (int i = 0; i < 64; ++i) idle.push_back(open_idle());
  // Once the cap is reached the next connection is closed at once (EOF, not a read time-out).
  beast::error_code error;
  std::array<char, 16> byte{};
  for (int attempt = 0; attempt < 100 && error != net::error::eof; ++attempt) {
    auto extra = open_idle();
    error = {};
    extra->read_some(net::buffer(byte), error);
  }
  EXPECT_EQ(error, net::error::eof);

  idle.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    Client client;
    if (client.connect(s.port, s.host, "/bridge?token=test-token", s.origin) == 101u) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server sees the closes
  }
  ADD_FAILURE() << "no connection after the idle ones closed";
}

// Out of descriptors, accept fails at once every time: the loop waits on the project's clock.
TEST(HeadlessTransportDeathTest, AFailingAcceptBacksOffOnTheClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct CountFailures : base::log::Subscriber {
          std::atomic<int> count{0};
          bool enabled(base::log::Level, std::string_view) const override { return true; }
          void on_event(const base::log::Event& event) override {
            if (event.name == "bridge_accept_failed") ++count;
          }
        };
        auto failures = std::make_shared<CountFailures>();
        base::log::set_subscriber(failures);
        async::Clock::global().pause();
        Server s;
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(s.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
        auto wait_for = [&](int count) {
          for (int i = 0; i < 500 && failures->count < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return failures->count.load();
        };
        if (wait_for(1) != 1) std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // watching for a spin
        if (failures->count != 1) std::_Exit(4);
        async::Clock::global().advance(std::chrono::milliseconds(10));
        if (wait_for(2) != 2) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeadlessTransport, ServesAssetsAndTheAppShellWithItsPolicy) {
  Server s;
  auto shell = get(s.port, s.host, "/app/note/42?x=1");
  EXPECT_EQ(shell.result(), http::status::ok);
  EXPECT_EQ(shell.body(), "<!doctype html><title>app</title>");
  EXPECT_EQ(shell["Content-Security-Policy"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
            "brevanto-asset:; media-src 'self' blob: brevanto-asset:; connect-src 'self' ws://127.0.0.1:" + std::to_string(s.port) + " ws://localhost:" +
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

// Waits until 127.0.0.1:`port` can be bound again: a stopped server closes its listening socket on its
// own executor, a moment after it is gone (a restarted process frees it when the old one exits).
bool wait_until_port_free(std::uint16_t port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    net::io_context io;
    tcp::acceptor probe(io);
    boost::system::error_code error;
    probe.open(tcp::v4(), error);
    if (!error) probe.set_option(net::socket_base::reuse_address(true), error);
    if (!error) probe.bind({net::ip::make_address_v4("127.0.0.1"), port}, error);
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A launch binds the port the one before it bound while that port is free, so that an open tab keeps
// its origin; a taken or unreadable remembered port gives way to an ephemeral one, which is remembered.
TEST(HeadlessTransport, BindsThePortOfTheLastLaunchWhileItIsFree) {
  ::test_support::TempDir dir;
  const auto file = dir.path() / "cache" / "app" / "bridge-port";  // its folders do not exist yet
  auto port_of = [](const TestApp& t) { return headless_endpoint(t.handle().backend())->port; };
  auto remembered = [&] { return dir.read_file("cache/app/bridge-port"); };

  std::uint16_t first = 0;
  {
    TestApp a{ping_builder(), context_with_assets(), {"main"}, nullptr, file};
    first = port_of(a);
    EXPECT_EQ(remembered(), std::to_string(first) + "\n");
  }
  ASSERT_TRUE(wait_until_port_free(first));
  TestApp again{ping_builder(), context_with_assets(), {"main"}, nullptr, file};
  EXPECT_EQ(port_of(again), first);

  // `again` holds the port: the next launch takes another one and remembers that.
  TestApp beside{ping_builder(), context_with_assets(), {"main"}, nullptr, file};
  EXPECT_NE(port_of(beside), first);
  EXPECT_EQ(remembered(), std::to_string(port_of(beside)) + "\n");

  for (const char* junk : {"", "0\n", "70000\n", "12ab\n"}) {
    dir.write_file("cache/app/bridge-port", junk);
    TestApp t{ping_builder(), context_with_assets(), {"main"}, nullptr, file};
    EXPECT_NE(port_of(t), 0) << junk;
    EXPECT_EQ(remembered(), std::to_string(port_of(t)) + "\n") << junk;
  }
}

}  // namespace
namespace {

std::string percent_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

TEST(AssetScope, TakesExactFilesInsideTheRootWithLinksResolved) {
  test_support::TempDir dir;
  const auto root = dir.path() / "vault";
  const auto inside = dir.write_file("vault/a b/clip.MP3", "ID3");
  const auto outside = dir.write_file("outside.txt", "secret");
  std::filesystem::create_symlink(outside, root / "link-out.txt");
  std::filesystem::create_symlink(inside, dir.path() / "link-in.mp3");
  AssetScope scope;

  ASSERT_EQ(scope.allow_file(dir.path() / "link-in.mp3", root), std::filesystem::canonical(inside));
  EXPECT_TRUE(scope.allows(std::filesystem::canonical(inside)));
  EXPECT_FALSE(scope.allows(std::filesystem::canonical(root / "a b"))) << "a file, never its folder";
  EXPECT_EQ(scope.allow_file(root / "link-out.txt", root).error().kind, AssetScope::Refusal::Kind::outside_root);
  EXPECT_EQ(scope.allow_file(outside, root).error().kind, AssetScope::Refusal::Kind::outside_root);
  EXPECT_EQ(scope.allow_file(root, root).error().kind, AssetScope::Refusal::Kind::outside_root);
  EXPECT_EQ(scope.allow_file(root / "a b", root).error().kind, AssetScope::Refusal::Kind::not_a_file);
  EXPECT_EQ(scope.allow_file(root / "missing.mp3", root).error().kind, AssetScope::Refusal::Kind::io);
  EXPECT_FALSE(scope.allows(std::filesystem::canonical(outside)));
  EXPECT_EQ(asset_file_mime("x/clip.MP3"), "audio/mpeg");
  EXPECT_EQ(asset_file_mime("x/photo.jpeg"), "image/jpeg");
  EXPECT_EQ(asset_file_mime("x/noext"), "application/octet-stream");
}

TEST(AssetScope, ByteRanges) {
  struct Case {
    std::optional<std::string> header;
    RangeAnswer answer;
    std::uint64_t first, last;
  };
  const std::vector<Case> cases{
      {std::nullopt, RangeAnswer::whole, 0, 0},     {"bytes=0-", RangeAnswer::partial, 0, 9},
      {"bytes=2-4", RangeAnswer::partial, 2, 4},    {"bytes=8-100", RangeAnswer::partial, 8, 9},
      {"bytes=-3", RangeAnswer::partial, 7, 9},     {"bytes=-30", RangeAnswer::partial, 0, 9},
      {"bytes=10-", RangeAnswer::unsatisfiable, 0, 0}, {"bytes=-0", RangeAnswer::unsatisfiable, 0, 0},
      {"bytes=4-2", RangeAnswer::whole, 0, 0},      {"bytes=0-1,4-5", RangeAnswer::whole, 0, 0},
      {"items=0-1", RangeAnswer::whole, 0, 0},      {"bytes=x-", RangeAnswer::whole, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange range;
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    ASSERT_EQ(parse_byte_range(header, 10, 0, range), c.answer) << c.header.value_or("none");
    if (c.answer == RangeAnswer::partial) {
      EXPECT_EQ(std::pair(range.first, range.last), std::pair(c.first, c.last));
    }
  }
  ByteRange range;
  ASSERT_EQ(parse_byte_range(std::string_view("bytes=1-"), 100, 8, range), RangeAnswer::partial);
  EXPECT_EQ(std::pair(range.first, range.last), (std::pair<std::uint64_t, std::uint64_t>(1, 8))) << "clipped to the cap";
}

TEST(HeadlessTransport, ServesScopedFilesOnlyToWindowTokens) {
  test_support::TempDir dir;
  const auto file = std::filesystem::canonical(dir.write_file("vault/s/audio.mp3", "0123456789"));
  const auto other = std::filesystem::canonical(dir.write_file("vault/s/other.mp3", "not allowed"));
  auto scope = std::make_shared<AssetScope>();
  ASSERT_TRUE(scope->allow_file(file, dir.path() / "vault"));
  TestApp t{ping_builder(), context_with_assets(), {"main", "note-1"}, scope};
  const auto port = headless_endpoint(t.handle().backend())->port;
  const auto host = "127.0.0.1:" + std::to_string(port);
  const auto url = [&](const std::filesystem::path& path, const std::string& token) {
    return "/asset/" + percent_encoded(path.string()) + (token.empty() ? "" : "?token=" + token);
  };
  const auto note_token = *headless_window_token(t.handle().backend(), "note-1");

  auto whole = get(port, host, url(file, "test-token"));
  EXPECT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole.body(), "0123456789");
  EXPECT_EQ(whole[http::field::content_type], "audio/mpeg");
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");

  auto part = get(port, host, url(file, note_token), "bytes=3-5");
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "345");
  EXPECT_EQ(part[http::field::content_range], "bytes 3-5/10");
  EXPECT_EQ(get(port, host, url(file, note_token), "bytes=10-").result(), http::status::range_not_satisfiable);

  EXPECT_EQ(get(port, host, url(file, "")).result(), http::status::forbidden);
  EXPECT_EQ(get(port, host, url(file, "test-tokem")).result(), http::status::forbidden);
  EXPECT_EQ(get(port, host, url(other, "test-token")).result(), http::status::not_found);
  EXPECT_EQ(get(port, host, "/asset/s/audio.mp3?token=test-token").result(), http::status::not_found);
  EXPECT_EQ(get(port, "evil.example:1", url(file, "test-token")).result(), http::status::forbidden);

  // The allowed file replaced by a link to another file: the link is not followed.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(other, file);
  EXPECT_EQ(get(port, host, url(file, "test-token")).result(), http::status::not_found);
}

}  // namespace host

namespace host {
namespace {

// What a sink was given, seen from the test's thread.
struct SinkLog {
  std::mutex mutex;
  std::string bytes;
  int writes = 0;
  bool finished = false;
  bool dropped = false;  // destroyed unfinished
};

class LoggingSink : public UploadSink {
 public:
  LoggingSink(std::shared_ptr<SinkLog> log, std::optional<std::size_t> fail_after) : log_(std::move(log)), fail_after_(fail_after) {}
  ~LoggingSink() override {
    std::lock_guard lock(log_->mutex);
    log_->dropped = !log_->finished;
  }
  std::expected<void, UploadRefusal> write(std::string_view bytes) override {
    std::lock_guard lock(log_->mutex);
    log_->bytes.append(bytes);
    ++log_->writes;
    if (fail_after_ && log_->bytes.size() > *fail_after_) return std::unexpected(UploadRefusal{507, "The disk is full."});
    return {};
  }
  std::expected<std::string, UploadRefusal> finish() override {
    std::lock_guard lock(log_->mutex);
    log_->finished = true;
    return json{{"size", log_->bytes.size()}}.dump();
  }

 private:
  std::shared_ptr<SinkLog> log_;
  std::optional<std::size_t> fail_after_;
};

struct UploadServer {
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  std::shared_ptr<Uploads> uploads = [this] {
    auto kinds = std::make_shared<Uploads>();
    kinds->add("file", UploadKind{
                           .max_bytes = 2'000'000,
                           .windows = {"main"},
                           .open = [this](const UploadRequest& request) -> std::expected<std::unique_ptr<UploadSink>, UploadRefusal> {
                             if (request.params.contains("refuse")) return std::unexpected(UploadRefusal{400, "That name cannot be used."});
                             std::optional<std::size_t> fail_after;
                             if (request.params.contains("fail")) fail_after = 300 * 1024;
                             return std::make_unique<LoggingSink>(log, fail_after);
                           },
                       });
    return kinds;
  }();
  TestApp t{ping_builder(), context_with_assets(), {"main", "note-1"}, nullptr, {}, uploads};
  std::uint16_t port = headless_endpoint(t.handle().backend())->port;
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string origin = "http://" + host;

  http::response<http::string_body> post(const std::string& target, const std::string& body,
                                         std::optional<std::string> with_origin = std::nullopt, bool length = true,
                                         http::verb verb = http::verb::post) {
    net::io_context io;
    beast::tcp_stream stream(io);
    tcp::resolver resolver(io);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host);
    request.set(http::field::origin, with_origin.value_or(origin));
    request.body() = body;
    if (length) request.prepare_payload();
    else request.chunked(true);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  bool dropped() {
    for (int i = 0; i < 200; ++i) {  // the server lets the sink go after its answer
      {
        std::lock_guard lock(log->mutex);
        if (log->dropped) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(HeadlessUploads, StreamsTheBodyIntoTheSinkInPieces) {
  UploadServer server;
  std::string body(700 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  auto answer = server.post("/upload/file?token=test-token&name=a.wav", body);
  EXPECT_EQ(answer.result(), http::status::ok);
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  EXPECT_EQ(json::parse(answer.body()), (json{{"size", body.size()}}));
  std::lock_guard lock(server.log->mutex);
  EXPECT_EQ(server.log->bytes, body);
  EXPECT_GT(server.log->writes, 1);
  EXPECT_TRUE(server.log->finished);
}

TEST(HeadlessUploads, RefusesWhatTheBridgeWouldRefuseAndWhatTheKindDoesNotTake) {
  UploadServer server;
  const auto note_token = *headless_window_token(server.t.handle().backend(), "note-1");
  struct Case {
    std::string name;
    std::string target;
    std::optional<std::string> origin;
    bool length = true;
    http::verb verb = http::verb::post;
    std::size_t size = 10;
    unsigned status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no token", "/upload/file", {}, true, http::verb::post, 10, 403, "forbidden"},
      {"a wrong token", "/upload/file?token=test-tokem", {}, true, http::verb::post, 10, 403, "forbidden"},
      {"a foreign origin", "/upload/file?token=test-token", "http://evil.example", true, http::verb::post, 10, 403, "forbidden"},
      {"a window the kind is not for", "/upload/file?token=" + note_token, {}, true, http::verb::post, 10, 403, "forbidden"},
      {"an unknown kind", "/upload/other?token=test-token", {}, true, http::verb::post, 10, 404, "not found"},
      {"another method", "/upload/file?token=test-token", {}, true, http::verb::put, 10, 405, "method not allowed"},
      {"no length", "/upload/file?token=test-token", {}, false, http::verb::post, 10, 411, "The file's length was not sent."},
      {"past the limit", "/upload/file?token=test-token", {}, true, http::verb::post, 2'500'000, 413,
       "This file is 2.5 MB; files up to 2 MB can be sent to Brevanto from the browser."},
      {"the kind's own refusal", "/upload/file?token=test-token&refuse", {}, true, http::verb::post, 10, 400,
       "That name cannot be used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = server.post(c.target, std::string(c.size, 'x'), c.origin, c.length, c.verb);
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.text);
  }
  std::lock_guard lock(server.log->mutex);
  EXPECT_EQ(server.log->writes, 0);
}

TEST(HeadlessUploads, ASinkThatFailsMidwayIsDroppedAndItsRefusalAnswered) {
  UploadServer server;
  auto answer = server.post("/upload/file?token=test-token&fail", std::string(1024 * 1024, 'x'));
  EXPECT_EQ(answer.result_int(), 507);
  EXPECT_EQ(answer.body(), "The disk is full.");
  EXPECT_TRUE(server.dropped());
  std::lock_guard lock(server.log->mutex);
  EXPECT_FALSE(server.log->finished);
}

TEST(HeadlessUploads, ABodyCutShortDropsTheSink) {
  UploadServer server;
  {
    net::io_context io;
    beast::tcp_stream stream(io);
    tcp::resolver resolver(io);
    stream.connect(resolver.resolve("127.0.0.1", std::to_string(server.port)));
    const std::string head = "POST /upload/file?token=test-token HTTP/1.1\r\nHost: " + server.host + "\r\nOrigin: " +
                             server.origin + "\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x');
    net::write(stream, net::buffer(head));
  }  // closed with 95,000 bytes unsent
  EXPECT_TRUE(server.dropped());
  std::lock_guard lock(server.log->mutex);
  EXPECT_FALSE(server.log->finished);
}

TEST(HeadlessUploads, SizesInSentences) {
  EXPECT_EQ(upload_size_text(999), "999 bytes");
  EXPECT_EQ(upload_size_text(1500), "1.5 kB");
  EXPECT_EQ(upload_size_text(2'000'000'000), "2 GB");
  EXPECT_EQ(upload_size_text(123'456'789), "123 MB");
}

}  // namespace
}  // namespace host
