#include "ws-client/connect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "beast_socket.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;
using ws_client::WsClientError;

// Moves the paused clock to the next timer once the client has armed it (test synchronisation only).
void advance_when_armed() {
  if (!test_support::advance_clock_when_armed()) ADD_FAILURE() << "no timer was armed";
}

struct Notices {
  std::mutex mutex;
  std::vector<ws_client::RetryNotice> seen;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  void wait_for(std::size_t n) {
    for (int i = 0; i < 10000 && count() < n; ++i) std::this_thread::sleep_for(1ms);
  }
};

class Connect : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(capture_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  ws_client::OnRetry record() {
    return [this](const ws_client::RetryNotice& notice) {
      std::lock_guard lock(notices_.mutex);
      notices_.seen.push_back(notice);
    };
  }

  async::JoinHandle<std::expected<ws_client::OpenSocket, WsClientError>> start(ws_client::ConnectionRequest request,
                                                                              ws_client::RetryPolicy policy = {}) {
    return async::spawn(runtime_.executor(), ws_client::ws_connect_with_retry(std::move(request), policy, record()));
  }

  std::expected<ws_client::OpenSocket, WsClientError> finish(
      async::JoinHandle<std::expected<ws_client::OpenSocket, WsClientError>>& handle) {
    auto joined = runtime_.block_on(handle.join());
    return std::move(*joined);
  }

  std::vector<std::string> events(std::string_view target = "ws_client::retry") const {
    std::vector<std::string> out;
    for (const auto& event : capture_->events()) {
      if (event.target != target) continue;
      std::string line = event.name;
      for (const auto& field : event.fields) {
        if (field.name == "attempt" || field.name == "delay_ms") line += " " + field.name + "=" + base::log::format_value(field.value);
      }
      out.push_back(line);
    }
    return out;
  }

  async::testing::PausedClock paused_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
  Notices notices_;
};

TEST_F(Connect, RetriesRefusalsAtAFixedDelayThenSucceeds) {
  LoopbackWsServer server({}, [](std::size_t attempt, const auto&) {
    return attempt < 3 ? UpgradeAnswer::refuse(503, "busy") : UpgradeAnswer{};
  });
  auto handle = start({server.url("/v1/listen?model=m&token=secret"), {{"Authorization", "Token key"}}, {}});
  notices_.wait_for(1);
  advance_when_armed();
  notices_.wait_for(2);
  advance_when_armed();
  auto socket = finish(handle);
  ASSERT_TRUE(socket) << socket.error().to_string();
  EXPECT_EQ(socket->response.status, 101);
  const auto times = server.request_times();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[1] - times[0], 750ms);
  EXPECT_EQ(times[2] - times[1], 750ms);
  EXPECT_EQ(events(), (std::vector<std::string>{"connect_async attempt=1", "connect_async_failed attempt=1",
                                                "ws_connect_retry attempt=1 delay_ms=750", "connect_async attempt=2",
                                                "connect_async_failed attempt=2",
                                                "ws_connect_retry attempt=2 delay_ms=750", "connect_async attempt=3"}));
  ASSERT_EQ(notices_.count(), 2u);
  EXPECT_EQ(notices_.seen[0].attempt, 2u);
  EXPECT_EQ(notices_.seen[1].attempt, 3u);
  EXPECT_EQ(notices_.seen[0].error, "connect failed on attempt 1/3: HTTP 503 Service Unavailable - busy");
  // The request reached the log redacted, the key never.
  for (const auto& event : capture_->events()) {
    for (const auto& field : event.fields) {
      const auto text = base::log::format_value(field.value);
      EXPECT_EQ(text.find("secret"), std::string::npos);
      EXPECT_EQ(text.find("Token key"), std::string::npos);
    }
  }
  const auto request = server.requests().at(2);
  EXPECT_EQ(request.header("authorization"), "Token key");
  EXPECT_EQ(request.header("user-agent"), "ws-client/0.1.0");
}

TEST_F(Connect, HonoursRetryAfterAndReportsItWhenAttemptsRunOut) {
  LoopbackWsServer server({}, [](std::size_t attempt, const auto&) {
    return attempt == 1 ? UpgradeAnswer::refuse(429, "slow down", {{"Retry-After", "4"}})
                        : UpgradeAnswer::refuse(429, "slow down", {{"Retry-After", "7"}});
  });
  auto handle = start({server.url("/"), {}, {}}, {.max_attempts = 2});
  notices_.wait_for(1);
  advance_when_armed();
  auto result = finish(handle);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "connect retries exhausted after 2 attempts: connect failed on attempt 2/2: HTTP 429 Too Many Requests - "
            "slow down");
  EXPECT_EQ(ws_client::retry_after(result.error()), 7u);
  const auto times = server.request_times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[1] - times[0], 4s);
  EXPECT_EQ(events().at(2), "ws_connect_retry attempt=1 delay_ms=4000");
}

TEST_F(Connect, DoesNotRetryWhatCannotSucceed) {
  struct Case {
    const char* name;
    UpgradeAnswer answer;
    std::uint64_t max_attempts;
    std::string error;
    bool retryable;
  };
  const Case cases[] = {
      {"401 with body", UpgradeAnswer::refuse(401, "invalid key"), 3,
       "connect failed on attempt 1/3: HTTP 401 Unauthorized - invalid key", false},
      {"one attempt only", UpgradeAnswer::refuse(503), 1, "connect failed on attempt 1/1: HTTP 503 Service Unavailable - ",
       true},
      {"zero counts as one", UpgradeAnswer::refuse(503), 0,
       "connect failed on attempt 1/1: HTTP 503 Service Unavailable - ", true},
  };
  for (const auto& c : cases) {
    LoopbackWsServer server({}, [&](std::size_t, const auto&) { return c.answer; });
    auto handle = start({server.url("/"), {}, {}}, {.max_attempts = c.max_attempts});
    auto result = finish(handle);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    EXPECT_EQ(ws_client::is_retryable(result.error()), c.retryable) << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
  EXPECT_EQ(notices_.count(), 0u);
}

TEST_F(Connect, AConnectionCutDuringTheUpgradeIsRetryable) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{UpgradeAnswer::Kind::drop}; });
  auto handle = start({server.url("/"), {}, {}}, {.max_attempts = 1});
  auto result = finish(handle);
  ASSERT_FALSE(result);
  const auto& failed = result.error().as<WsClientError::ConnectFailed>();
  EXPECT_TRUE(failed.retryable) << failed.message;
  EXPECT_FALSE(failed.status);
}

TEST_F(Connect, ASilentServerTimesOutEachAttempt) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{UpgradeAnswer::Kind::silence}; });
  const auto start_time = async::Clock::global().now();
  auto handle = start({server.url("/"), {}, {}});
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(server.wait_for_requests(attempt));
    advance_when_armed();  // the attempt's 5 s deadline
    if (attempt < 3) {
      notices_.wait_for(attempt);
      advance_when_armed();  // the 750 ms wait
    }
  }
  auto result = finish(handle);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "connect retries exhausted after 3 attempts: connect timeout on attempt 3/3");
  EXPECT_EQ(async::Clock::global().now() - start_time, 16500ms);
}

TEST_F(Connect, KeepsTheCallersUserAgentAndRefusesBadRequestsAtOnce) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto handle = start({server.url("/"), {{"User-Agent", "brevanto/1"}}, {"proto.v1"}});
  ASSERT_TRUE(finish(handle));
  EXPECT_EQ(server.requests().at(0).header("user-agent"), "brevanto/1");
  EXPECT_EQ(server.requests().at(0).header("sec-websocket-protocol"), "proto.v1");

  auto bad = start({"wss://exa mple.com/?key=secret", {}, {}});
  auto result = finish(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "invalid request: URI holds white space or a control character");
  auto header = start({server.url("/"), {{"X-Key", "a\r\nb"}}, {}});
  EXPECT_FALSE(finish(header));
  EXPECT_EQ(events(), (std::vector<std::string>{"connect_async attempt=1"}));
}

TEST_F(Connect, AnUntrustedCertificateIsRefusedAndNotRetried) {
  LoopbackWsServer server({.tls = true}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto handle = start({server.url("/"), {}, {}});
  auto result = finish(handle);
  ASSERT_FALSE(result);
  const auto& failed = result.error().as<WsClientError::ConnectFailed>();
  EXPECT_FALSE(failed.retryable);
  EXPECT_NE(failed.message.find("certificate verify failed"), std::string::npos) << failed.message;
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

struct Session {
  std::expected<ws_client::WsStream, WsClientError> opened;
  async::MpscSender<ws_client::Message> audio;
};

constexpr const char* kKey = "sk-live-0123456789";

class OpenStream : public Connect {
 protected:
  Session open(const LoopbackWsServer& server, std::optional<std::string> ack,
               std::optional<ws_client::KeepAlive> keep_alive = std::nullopt,
               std::function<void()> drive = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
    ws_client::SocketConfig config;
    config.request = {server.url("/listen"), std::move(headers), {}};
    config.request.secrets = {kKey};
    config.session_ack_value = std::move(ack);
    config.keep_alive = std::move(keep_alive);
    auto [tx, rx] = async::mpsc_bounded<ws_client::Message>(32);
    auto handle = async::spawn(runtime_.executor(),
                               ws_client::ws_open_stream(config, ws_client::Message::text("init"),
                                                         ws_client::outgoing_from(std::move(rx))));
    if (drive) drive();
    auto joined = runtime_.block_on(handle.join());
    return Session{std::move(*joined), std::move(tx)};
  }

  // Items as texts or "err:<display>" until the end.
  std::vector<std::string> drain(ws_client::WsItemStream& stream) {
    std::vector<std::string> items;
    for (;;) {
      auto item = runtime_.block_on(stream.next());
      if (!item) return items;
      items.push_back(*item ? **item : "err:" + item->error().to_string());
    }
  }
};

std::vector<std::string> frames(const LoopbackWsServer& server) {
  std::vector<std::string> out;
  for (const auto& f : server.received()) out.push_back(f.kind + (f.payload.empty() ? "" : ":" + f.payload));
  return out;
}

TEST_F(OpenStream, AwaitsTheSessionAcknowledgement) {
  struct Case {
    const char* name;
    std::vector<FakeFrame> on_open;
    std::string outcome;
  };
  const Case cases[] = {
      {"accepted", {FakeFrame::text(R"({"type":"session.configured"})")}, "ok"},
      {"a ping first is answered", {{FakeFrame::Kind::ping, "p", {}}, FakeFrame::text(R"({"type":"session.configured"})")},
       "ok"},
      {"rejected with a code", {FakeFrame::text(R"({"type":"error","error":{"code":"invalid_api_key"}})")},
       "invalid request: session configuration rejected: invalid_api_key"},
      {"not JSON", {FakeFrame::text("hello there")}, "message parse error: invalid session acknowledgement"},
      {"closed first", {FakeFrame::close(1000, "bye")},
       "invalid request: connection closed before session acknowledgement"},
  };
  for (const auto& c : cases) {
    LoopbackWsServer server({}, [&](std::size_t, const auto&) {
      UpgradeAnswer answer;
      answer.on_open = c.on_open;
      return answer;
    });
    auto session = open(server, "session.configured");
    EXPECT_EQ(session.opened ? std::string("ok") : session.opened.error().to_string(), c.outcome) << c.name;
    if (std::string_view(c.name) != "closed first") {  // a closing fake drains what arrives
      ASSERT_TRUE(server.wait_for_received(1)) << c.name;
      EXPECT_EQ(frames(server).at(0), "text:init") << c.name;
    }
    if (!session.opened) { EXPECT_TRUE(session.audio.is_closed()) << c.name; }
    if (session.opened) {
      (void)session.audio.try_send(ws_client::Message::binary("a"));
      ASSERT_TRUE(server.wait_for_received(2));
      EXPECT_EQ(frames(server), (std::vector<std::string>{"text:init", "binary:a"})) << "init is sent once";
    }
  }
}

TEST_F(OpenStream, NoAcknowledgementWithinTenSecondsIsATimeout) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto session = open(server, "session.configured", std::nullopt, [&] {
    ASSERT_TRUE(server.wait_for_received(1));
    advance_when_armed();
  });
  ASSERT_FALSE(session.opened);
  EXPECT_EQ(session.opened.error().to_string(), "timeout error");
  EXPECT_TRUE(session.audio.is_closed());
}

TEST_F(OpenStream, SendsAudioInOrderKeepsAliveAndReportsTheProvidersClose) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto session = open(server, std::nullopt, ws_client::KeepAlive{ws_client::Message::text(R"({"type":"KeepAlive"})"), 5s});
  ASSERT_TRUE(session.opened) << session.opened.error().to_string();
  for (std::string chunk : {"a", "b", "c"}) (void)session.audio.try_send(ws_client::Message::binary(chunk));
  ASSERT_TRUE(server.wait_for_received(4));
  advance_when_armed();  // idle for 5 s
  ASSERT_TRUE(server.wait_for_received(5));
  EXPECT_EQ(frames(server), (std::vector<std::string>{"text:init", "binary:a", "binary:b", "binary:c",
                                                      R"(text:{"type":"KeepAlive"})"}));
  server.send({FakeFrame::text("r1"), FakeFrame::close(1008, "policy")});
  EXPECT_EQ(drain(session.opened->responses),
            (std::vector<std::string>{"r1", "err:remote closed websocket with code 1008: policy"}));
}

// A message handed over after the provider's close handshake is not a failure of its own: the read
// side reports how the connection ended (here a normal close), and a send must not add an error.
TEST_F(Connect, ASendAfterTheProvidersCloseIsNoFailure) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::close(1000, "done")};
    return answer;
  });
  auto connection = ws_client::detail::make_beast_connection(runtime_.executor(), server.url("/listen"), 1 << 20);
  ASSERT_TRUE(connection);
  auto& c = **connection;
  auto upgraded = runtime_.block_on(c.connect({}));
  ASSERT_TRUE(upgraded) << upgraded.error().to_string();
  auto closing = runtime_.block_on(c.next());
  ASSERT_EQ(closing.kind, ws_client::ReadEvent::Kind::message);
  ASSERT_TRUE(closing.message.close_frame);
  EXPECT_EQ(closing.message.close_frame->code, 1000);
  auto sent = runtime_.block_on(c.send(ws_client::Message::binary("late audio")));
  EXPECT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ(runtime_.block_on(c.next()).kind, ws_client::ReadEvent::Kind::end);
  // Dropped by this side, a send does fail.
  c.abort();
  EXPECT_FALSE(runtime_.block_on(c.send(ws_client::Message::binary("after the drop"))));
}

TEST_F(OpenStream, EndsOnTheProvidersCloseOrDrop) {
  struct Case {
    FakeFrame last;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {FakeFrame::close(1000, "done"), {"r"}},
      {FakeFrame::close(std::nullopt), {"r"}},
      {FakeFrame::close(1001, "going away"), {"r", "err:remote closed websocket with code 1001: going away"}},
      {FakeFrame::close(4000, "custom"), {"r", "err:remote closed websocket with code 4000: custom"}},
  };
  for (const auto& c : cases) {
    LoopbackWsServer server({}, [&](std::size_t, const auto&) {
      UpgradeAnswer answer;
      answer.on_open = {FakeFrame::text("r"), c.last};
      return answer;
    });
    auto session = open(server, std::nullopt);
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(drain(session.opened->responses), c.items);
  }
  LoopbackWsServer dropping({}, [&](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text("r"), FakeFrame::drop()};
    return answer;
  });
  auto session = open(dropping, std::nullopt);
  ASSERT_TRUE(session.opened);
  auto items = drain(session.opened->responses);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "r");
  EXPECT_EQ(items[1].rfind("err:", 0), 0u);
  EXPECT_TRUE(capture_->contains("ws_receiver_failed"));
}

TEST_F(OpenStream, FinalizeSendsTheClosingFramesAfterTheAudio) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto session = open(server, std::nullopt);
  ASSERT_TRUE(session.opened);
  (void)session.audio.try_send(ws_client::Message::binary("a"));
  session.opened->handle.finalize([] { return std::vector{ws_client::Message::text(R"({"type":"CloseStream"})")}; });
  // Audio queued after the request still goes first: the closing frames wait for the audio's end.
  (void)session.audio.try_send(ws_client::Message::binary("b"));
  { auto end_of_audio = std::move(session.audio); }
  ASSERT_TRUE(server.wait_for_received(4));
  EXPECT_EQ(frames(server), (std::vector<std::string>{"text:init", "binary:a", "binary:b", R"(text:{"type":"CloseStream"})"}));
  server.send({FakeFrame::text("final"), FakeFrame::close(1000)});
  EXPECT_EQ(drain(session.opened->responses), std::vector<std::string>{"final"});
  session.opened->handle.finalize([] { return std::vector<ws_client::Message>{}; });  // after the end: dropped
}

// A provider that echoes the key (or a header value) gets it back nowhere: not in the error of a
// refused upgrade, a rejected acknowledgement or a close, nor in the log.
TEST_F(OpenStream, APeerThatEchoesTheKeyHasItRedacted) {
  const std::string key = kKey;
  struct Case {
    const char* name;
    UpgradeAnswer answer;
    std::optional<std::string> ack;
    std::string error;
  };
  auto accepting = [](std::vector<FakeFrame> frames) {
    UpgradeAnswer answer;
    answer.on_open = std::move(frames);
    return answer;
  };
  const Case cases[] = {
      {"refused", UpgradeAnswer::refuse(401, "bad key " + key + " or Bearer tok-abcdef"), std::nullopt,
       "connect failed on attempt 1/3: HTTP 401 Unauthorized - bad key [redacted] or [redacted]"},
      {"ack rejected", accepting({FakeFrame::text(R"({"type":"error","error":{"code":")" + key + R"("}})")}),
       "session.configured", "invalid request: session configuration rejected: [redacted]"},
      {"closed", accepting({FakeFrame::close(4001, "bad key " + key)}), std::nullopt,
       "remote closed websocket with code 4001: bad key [redacted]"},
  };
  for (const auto& c : cases) {
    LoopbackWsServer server({}, [&](std::size_t, const auto&) { return c.answer; });
    auto session = open(server, c.ack, std::nullopt, {}, {{"Authorization", "Bearer tok-abcdef"}});
    std::string error;
    if (!session.opened) {
      error = session.opened.error().to_string() + " " + session.opened.error().debug_string();
      EXPECT_EQ(session.opened.error().to_string(), c.error) << c.name;
    } else {
      auto items = drain(session.opened->responses);
      ASSERT_EQ(items.size(), 1u) << c.name;
      error = items[0];
      EXPECT_EQ(items[0], "err:" + c.error) << c.name;
    }
    EXPECT_EQ(error.find(key), std::string::npos) << c.name;
  }
  for (const auto& event : capture_->events()) {
    for (const auto& field : event.fields) {
      const auto text = base::log::format_value(field.value);
      EXPECT_EQ(text.find(key), std::string::npos) << event.name;
      EXPECT_EQ(text.find("tok-abcdef"), std::string::npos) << event.name;
    }
  }
}

// A message larger than the read limit, even one that never ends (continuation frames without end),
// fails the read once the limit is buffered: the stream gives one error and ends.
TEST_F(OpenStream, AMessageOverTheReadLimitEndsTheStreamWithAnError) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    // Without the limit the 4 MiB would be buffered and the close would end the stream quietly.
    answer.on_open = {FakeFrame::text("small"), FakeFrame::fragments(std::string(64 * 1024, 'x'), 64),
                      FakeFrame::close(1000)};
    return answer;
  });
  auto session = open(server, std::nullopt);
  ASSERT_TRUE(session.opened);
  auto items = drain(session.opened->responses);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "small");
  EXPECT_NE(items[1].find("exceeded the locally configured limit"), std::string::npos) << items[1];
  EXPECT_TRUE(capture_->contains("ws_receiver_failed"));
}

}  // namespace
