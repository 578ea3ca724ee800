#include "http/checked.hpp"
#include "http/http.hpp"
#include "http/multipart.hpp"
#include "http/reply_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <boost/asio.hpp>
#include <thread>

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

using namespace std::chrono_literals;
using test_support::FakePiece;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

class HttpClient : public testing::Test {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

FakeReply echo(const RecordedRequest& r) {
  return FakeReply{.status = 201,
                   .headers = {{"X-Seen-Method", r.method}, {"Content-Type", "text/plain"}},
                   .body = r.method + " " + r.target + " " + r.body};
}

TEST_F(HttpClient, SendsMethodsHeadersAndBodiesOverVerifiedTls) {
  LoopbackHttpServer server({.tls = true}, echo);
  for (auto [method, body] : {std::pair{http::Method::get, ""}, std::pair{http::Method::post, "{\"a\":1}"},
                              std::pair{http::Method::put, "put body"}, std::pair{http::Method::delete_, ""}}) {
    http::Request request{.method = method, .url = server.url("/v2/live?x=1")};
    request.headers = {{"x-gladia-key", "k"}, {"x-empty", ""}};
    request.body = body;
    request.ca_file = server.ca_file();
    auto reply = run(http::send(std::move(request)));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->header("x-seen-method"), http::method_name(method));
    EXPECT_EQ(reply->body, std::string(http::method_name(method)) + " /v2/live?x=1 " + body);
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].header("x-gladia-key"), "k");
  EXPECT_EQ(seen[1].header("x-empty"), "");
  EXPECT_FALSE(seen[1].header("expect"));
}

TEST_F(HttpClient, RefusesAnUntrustedCertificate) {
  LoopbackHttpServer server({.tls = true}, echo);
  auto reply = run(http::send(http::Request{.url = server.url("/")}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::Error::Kind::tls);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, RefusesUnsafeRequestsBeforeSending) {
  LoopbackHttpServer server({}, echo);
  const std::vector<http::Request> bad = {
      {.url = server.url("/"), .headers = {{"x-key", "a\r\nInjected: 1"}}},
      {.url = server.url("/"), .headers = {{"x-key", std::string("a\0b", 3)}}},
      {.url = server.url("/"), .headers = {{"Bad\nName", "v"}}},
      {.url = server.url("/"), .headers = {{"", "v"}}},
      {.url = "ftp://127.0.0.1/"},
      {.url = "file:///etc/passwd"},
  };
  for (const auto& request : bad) {
    auto reply = run(http::send(request));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, http::Error::Kind::invalid_request) << reply.error().to_string();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, CapsTheReplySize) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = std::string(5000, 'x')}; });
  http::Request request{.url = server.url("/")};
  request.limits.max_response_bytes = 4096;
  auto reply = run(http::send(request));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::Error::Kind::too_large);
  request.limits.max_response_bytes = 5000;
  EXPECT_EQ(run(http::send(request)).value().body.size(), 5000u);
}

// A provider's answer is read up to the largest plausible transcript and no further; an error body
// only for its message.
TEST_F(HttpClient, CheckedRepliesStopAtTheTranscriptBound) {
  const std::size_t over = http::kSuccessBodyLimit + 1;
  LoopbackHttpServer server({}, [over](const RecordedRequest& r) {
    return FakeReply{.status = r.target == "/refused" ? 500u : 200u, .body = std::string(over, 'x')};
  });
  auto huge = run(http::send_checked(http::Request{.url = server.url("/")}));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().error.kind, http::Error::Kind::too_large);
  EXPECT_TRUE(huge.error().head_received);
  EXPECT_EQ(huge.error().error.to_string(), "http reply too large: the reply body is larger than 67108864 bytes");
  auto refused = run(http::send_checked(http::Request{.url = server.url("/refused")}));
  ASSERT_TRUE(refused) << refused.error().error.to_string();
  EXPECT_EQ(refused->body.size(), http::kErrorBodyLimit);
  EXPECT_TRUE(refused->truncated);
}

TEST_F(HttpClient, ConnectFailureIsReported) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto reply = run(http::send(http::Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/"}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::Error::Kind::connect);
}

TEST_F(HttpClient, StalledPeerTripsTheIdleLimitOnThePausableClock) {
  LoopbackHttpServer server({.tls = true}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  // Moves the paused clock past the idle limit once the server holds the request.
  std::thread advancer([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      if (!server.requests().empty()) async::Clock::global().advance(11s);
      std::this_thread::sleep_for(5ms);
    }
  });
  http::Request request{.method = http::Method::post, .url = server.url("/v2/live"), .body = "{}"};
  request.ca_file = server.ca_file();
  request.limits.idle_timeout = 10s;
  auto reply = run(http::send(request));
  done = true;
  advancer.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, http::Error::Kind::timeout);
  EXPECT_EQ(reply.error().to_string(), "http request timed out: no data within the idle limit");
}

TEST_F(HttpClient, TheWaitForTheReplyHeadHasItsOwnLimit) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::atomic<int> steps_before_done = 0;
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (!server.requests().empty()) {
        async::Clock::global().advance(11s);
        ++steps_before_done;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto start = async::Clock::global().now();
  http::Request request{.method = http::Method::post, .url = server.url("/listen"), .body = std::string(100000, 'a')};
  request.limits.idle_timeout = 10s;
  request.limits.reply_head_timeout = 100s;
  auto reply = run(http::send(request));
  done = true;
  advancer.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "http request timed out: no reply within the reply limit");
  // Far past the idle limit: the uploaded request waited for its answer the whole reply limit.
  EXPECT_GE(async::Clock::global().now() - start, 100s);
  EXPECT_GE(steps_before_done.load(), 9);
}

TEST_F(HttpClient, AnUploadThatStallsKeepsTheIdleLimit) {
  // A peer that accepts the connection and never reads: the body stops moving once the buffers are full.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket peer(io);
  std::thread accepting([&] { acceptor.accept(peer); });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::atomic<bool> connected = false;
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (connected) async::Clock::global().advance(11s);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::size_t left = 256u << 20;
  http::Request request{.method = http::Method::post,
                        .url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/listen"};
  request.headers = {{"content-length", std::to_string(left)}};
  request.body_source = [&](char* buffer, std::size_t size) {
    connected = true;
    const std::size_t n = std::min(size, left);
    std::fill_n(buffer, n, 'x');
    left -= n;
    return n;
  };
  request.limits.idle_timeout = 10s;
  request.limits.reply_head_timeout = 10000s;
  auto reply = run(http::send(request));
  done = true;
  advancer.join();
  accepting.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "http request timed out: no data within the idle limit");
  EXPECT_GT(left, 0u);
}

TEST_F(HttpClient, CancelTokenEndsAStalledTransfer) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::CancelToken cancel;
  std::thread canceller([&] {
    for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    cancel.cancel();
  });
  http::Request request{.url = server.url("/")};
  request.cancel = cancel;
  auto reply = run(http::send(request));
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "http request cancelled: cancelled by the caller");
}

// The transfer runs on the blocking pool: a task awaiting it that is cancelled (dropped, a select's
// loser, the runtime shutting down) must not stay until the peer answers or the idle limit trips. The
// 10 s wait only guards against that hang (the idle limit is 30 s).
TEST_F(HttpClient, CancellingTheAwaitingTaskEndsAStalledTransfer) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  const bool ended = run([](LoopbackHttpServer& server) -> async::Task<bool> {
    for (const bool streaming : {false, true}) {
      const auto before = server.requests().size();
      const auto send = [](std::string url, bool streaming) -> async::Task<bool> {
        http::Request request{.url = std::move(url)};
        if (streaming) co_return (co_await http::send_streaming(std::move(request), {})).has_value();
        co_return (co_await http::send(std::move(request))).has_value();
      };
      auto sending = async::spawn(send(server.url("/"), streaming));
      for (int i = 0; i < 2000 && server.requests().size() == before; ++i) co_await async::sleep(5ms);
      sending.cancel();
      const auto first = co_await async::select(sending.join(), async::sleep(10s));
      if (first.index() != 0) co_return false;
      // Cancelled, or ended with the transfer's error when no await followed it.
      const auto& joined = std::get<0>(first);
      EXPECT_FALSE(joined.has_value() && *joined) << (streaming ? "send_streaming" : "send");
    }
    co_return true;
  }(server));
  EXPECT_TRUE(ended) << "a cancelled task stayed in its transfer";
}

// A host name whose look-up never ends (a name server that takes the query and never answers, in a
// mount namespace of the test's own): a cancelled request, by its token or by the task awaiting it
// (as the runtime's shutdown cancels it), ends at once, not when the resolver gives up (20 s here).
// Run in a process of its own; its exit code tells the outcome.
int cancel_while_looked_up() {
  test_support::TempDir dir;
  const auto conf = dir.path() / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.153\noptions timeout:20 attempts:1\n";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return 2;
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(0x7f000099);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
  std::atomic<int> queries = 0;
  std::thread([&] {
    char packet[512];
    while (::recv(server, packet, sizeof packet, 0) > 0) ++queries;
  }).detach();
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  const auto looked_up = [&](int count) -> async::Task<void> {
    while (queries < count) co_await async::sleep(5ms);
  };
  const auto started = std::chrono::steady_clock::now();
  const int outcome = runtime.block_on([&]() -> async::Task<int> {
    async::CancelToken cancel;
    http::Request request{.url = "http://never-answered.invalid/"};
    request.cancel = cancel;
    auto by_token = async::spawn(http::send(std::move(request)));
    co_await looked_up(1);
    cancel.cancel();
    auto first = co_await async::select(by_token.join(), async::sleep(10s));
    if (first.index() != 0) co_return 4;
    const auto& reply = std::get<0>(first);
    if (!reply || reply->has_value() || reply->error().kind != http::Error::Kind::cancelled) co_return 5;
    const int before = queries;
    auto dropped = async::spawn(http::send(http::Request{.url = "http://never-answered-either.invalid/"}));
    co_await looked_up(before + 1);
    dropped.cancel();
    auto second = co_await async::select(dropped.join(), async::sleep(10s));
    co_return second.index() == 0 ? 0 : 6;
  }());
  if (outcome != 0) return outcome;
  return std::chrono::steady_clock::now() - started < 15s ? 0 : 7;
}

// Whether this process may make a mount namespace of its own (root, outside a locked-down container).
bool may_unshare_mounts() {
  const pid_t child = ::fork();
  if (child == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HttpClientDeathTest, ACancelledRequestEndsWhileItsHostIsLookedUp) {
  if (!may_unshare_mounts()) GTEST_SKIP() << "no mount namespace of the test's own here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(cancel_while_looked_up()), testing::ExitedWithCode(0), "");
}

TEST_F(HttpClient, StreamsBodiesBothWays) {
  LoopbackHttpServer server({}, [](const RecordedRequest& r) {
    return FakeReply{.headers = {{"X-Len", std::to_string(r.body.size())}}, .body = std::string(100000, 'y')};
  });
  std::string upload(70000, 'u');
  std::size_t offset = 0;
  http::Request request{.method = http::Method::post, .url = server.url("/stream")};
  request.body_source = [&](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, upload.size() - offset);
    std::copy_n(upload.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  long status = 0;
  std::string received;
  http::StreamHandlers handlers{
      .on_head = [&](const http::ResponseHead& head) { status = head.status; return true; },
      .on_chunk = [&](std::string_view chunk) { received += chunk; return true; }};
  auto head = run(http::send_streaming(request, handlers));
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(head->header("x-len"), "70000");
  EXPECT_EQ(received, std::string(100000, 'y'));
  EXPECT_EQ(server.requests().at(0).body, upload);

  http::Request plain{.url = server.url("/stream")};
  auto stopped = run(http::send_streaming(plain, {.on_chunk = [](std::string_view) { return false; }}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, http::Error::Kind::stopped);
}

// A file that a thread writes while a form uploads it: the form goes out chunked, the upload
// follows the writer (the file does not exist yet when the request starts) and holds all of it.
// A writer that fails aborts the request, so the server never takes a cut file for a whole one.
TEST_F(HttpClient, AFileStillBeingWrittenUploadsAsItGrows) {
  LoopbackHttpServer server({}, echo);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "writer fails" : "writer ends");
    test_support::TempDir dir;
    const auto path = dir.path() / "segment-0000.mp3";
    std::mutex mutex;
    std::condition_variable changed;
    http::FileGrowth growth;
    const auto report = [&](http::FileGrowth now) {
      {
        std::lock_guard lock(mutex);
        growth = now;
      }
      changed.notify_all();
    };
    auto part = http::audio_file_part(path, [&](std::uint64_t offset) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return growth.bytes > offset || growth.state != http::FileGrowth::State::writing; });
      return growth;
    });
    ASSERT_TRUE(part);
    http::MultipartForm form;
    form.add_file("file", std::move(*part));
    form.add_text("model", "m");
    EXPECT_FALSE(form.content_length());
    http::Request request{.method = http::Method::post, .url = server.url("/upload")};
    std::move(form).attach_to(request);

    std::string written;
    std::thread writer([&] {
      std::ofstream out(path, std::ios::binary);
      for (int piece = 0; piece < 40; ++piece) {
        const std::string bytes(3000 + piece, static_cast<char>('a' + piece % 26));
        out << bytes << std::flush;
        written += bytes;
        report({written.size(), http::FileGrowth::State::writing});
        std::this_thread::yield();
      }
      report({written.size(), fails ? http::FileGrowth::State::failed : http::FileGrowth::State::complete});
    });
    auto reply = run(http::send(std::move(request)));
    writer.join();
    if (fails) {
      EXPECT_FALSE(reply);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().to_string();
    const auto requests = server.requests();
    const auto& seen = requests.back();
    EXPECT_EQ(seen.header("transfer-encoding"), "chunked");
    EXPECT_NE(seen.body.find("filename=\"segment-0000.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\n" + written + "\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Pulling a streamed reply: pieces arrive as the server sends them, the transfer waits for a slow
// reader, a reply cut mid-body ends with the transfer's error, and dropping the stream stops it.
async::Task<std::expected<std::string, http::Error>> read_all(http::ReplyStream stream) {
  std::string body;
  for (;;) {
    auto chunk = co_await stream.next();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    body += **chunk;
  }
}

TEST_F(HttpClient, ReplyStreamPiecesComeAsTheyAreSentAndTheBodyEnds) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.headers = {{"Content-Type", "text/event-stream"}},
                     .pieces = {{"data: a\n"}, {"\ndata: b\n\n", 5ms}, {std::string(300000, 'z')}}};
  });
  auto outcome = run([&]() -> async::Task<std::expected<std::string, http::Error>> {
    http::Request request{.url = server.url("/sse")};
    auto stream = co_await http::open_reply_stream(std::move(request));
    if (!stream) co_return std::unexpected(stream.error());
    EXPECT_EQ(stream->head().status, 200);
    EXPECT_EQ(stream->head().header("content-type"), "text/event-stream");
    http::ReplyStream body = std::move(*stream);
    co_return co_await read_all(std::move(body));
  }());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(*outcome, "data: a\n\ndata: b\n\n" + std::string(300000, 'z'));
}

TEST_F(HttpClient, ReplyStreamACutReplyEndsWithTheTransfersError) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.pieces = {{"data: a"}}, .cut_after_pieces = true};
  });
  auto outcome = run([&]() -> async::Task<std::expected<std::string, http::Error>> {
    http::Request request{.url = server.url("/sse")};
    auto stream = co_await http::open_reply_stream(std::move(request));
    if (!stream) co_return std::unexpected(stream.error());
    http::ReplyStream body = std::move(*stream);
    co_return co_await read_all(std::move(body));
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, http::Error::Kind::transport);
}

TEST_F(HttpClient, ReplyStreamDroppingTheStreamClosesTheConnection) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.pieces = {{"first"}}, .stall_after_pieces = true};
  });
  run([&]() -> async::Task<void> {
    http::Request request{.url = server.url("/sse")};
    auto stream = co_await http::open_reply_stream(std::move(request));
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    auto chunk = co_await stream->next();
    EXPECT_EQ(chunk.value(), "first");
  }());
  // The transfer notices within about a second; the server then sees the connection go.
  for (int i = 0; i < 400 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.open_connections(), 0u);
}

TEST_F(HttpClient, ReplyStreamASlowReaderLosesNothing) {
  // 4 MiB in 64 KiB pieces read with pauses: the transfer waits for each piece to be taken.
  std::vector<FakePiece> pieces(64, FakePiece{std::string(64 * 1024, 'p')});
  LoopbackHttpServer server({}, [&](const RecordedRequest&) { return FakeReply{.pieces = pieces}; });
  const auto total = run([&]() -> async::Task<std::size_t> {
    http::Request request{.url = server.url("/sse")};
    auto stream = co_await http::open_reply_stream(std::move(request));
    EXPECT_TRUE(stream);
    if (!stream) co_return 0;
    std::size_t bytes = 0;
    for (int i = 0;; ++i) {
      auto chunk = co_await stream->next();
      if (!chunk || !*chunk) break;
      bytes += (*chunk)->size();
      if (i % 16 == 0) std::this_thread::sleep_for(10ms);
    }
    co_return bytes;
  }());
  EXPECT_EQ(total, 64u * 64 * 1024);
}

// A pinned address is where the request goes, whatever the host's name resolves to (here, nothing:
// ".invalid" never resolves); the host keeps its name for the Host header and for TLS.
TEST(HttpPinnedAddress, ConnectsToThePinnedAddressWithoutResolvingTheHost) {
  LoopbackHttpServer plain({}, echo);
  const std::string port = std::to_string(plain.port());
  http::Request request{.url = "http://pinned.invalid:" + port + "/x"};
  auto unpinned = http::send_blocking(request);
  ASSERT_FALSE(unpinned);
  // The machine's name server says so at once, or (a name server that loses the query) the connect
  // limit ends the look-up: either way the request reached nothing.
  const auto kind = unpinned.error().kind;
  EXPECT_TRUE(kind == http::Error::Kind::connect || kind == http::Error::Kind::timeout) << unpinned.error().to_string();
  request.pinned_address = "127.0.0.1";
  auto reply = http::send_blocking(request);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->body, "GET /x ");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].header("host"), "pinned.invalid:" + port);

  LoopbackHttpServer tls({.tls = true}, echo);
  http::Request secure{.url = "https://localhost:" + std::to_string(tls.port()) + "/s", .ca_file = tls.ca_file(),
                       .pinned_address = "127.0.0.1"};
  auto verified = http::send_blocking(secure);
  ASSERT_TRUE(verified) << verified.error().to_string();
  EXPECT_EQ(verified->body, "GET /s ");

  request.pinned_address = "pinned.invalid";
  auto named = http::send_blocking(request);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind, http::Error::Kind::invalid_request);
}

// An IPv6 address is pinned as well as an IPv4 one, for a URL whose host is an IPv6 literal as for a
// name; the Host header keeps the URL's own form.
TEST(HttpPinnedAddress, PinsIpv6AddressesForLiteralAndNamedHosts) {
  LoopbackHttpServer v6({.ipv6 = true}, echo);
  const std::string port = std::to_string(v6.port());
  struct Case {
    std::string url;
    std::string host_header;
  };
  for (const Case& c : std::vector<Case>{{"http://[::1]:" + port + "/v6", "[::1]:" + port},
                                         {"http://[0:0:0:0:0:0:0:1]:" + port + "/v6", "[::1]:" + port},
                                         {"http://pinned.invalid:" + port + "/v6", "pinned.invalid:" + port}}) {
    http::Request request{.url = c.url, .pinned_address = "::1"};
    auto reply = http::send_blocking(request);
    ASSERT_TRUE(reply) << c.url << ": " << reply.error().to_string();
    EXPECT_EQ(reply->body, "GET /v6 ") << c.url;
    EXPECT_EQ(v6.requests().back().header("host"), c.host_header) << c.url;
  }
}

}  // namespace
