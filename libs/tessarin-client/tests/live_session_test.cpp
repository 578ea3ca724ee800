#include "tessarin-client/live_session.hpp"

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/ip/tcp.hpp>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/adapter/deepgram_live.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

namespace tc = tessarin_client;
namespace ti = tessarin_interface;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

constexpr std::string_view kResults =
    R"({"type":"Results","start":0,"duration":1,"is_final":true,"speech_final":true,"from_finalize":false,)"
    R"("channel":{"alternatives":[{"transcript":"hello","words":[],"confidence":0.9}]},)"
    R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)"
    R"("channel_index":[0,1]})";

tc::LiveConnectionParts deepgram_parts(const ti::ListenParams&, std::uint8_t) {
  return {std::make_shared<tc::deepgram_live::DeepgramLiveAdapter>(), tc::LiveProtocol::standard, false,
          tc::deepgram_live::deepgram_parse_response, tc::binary_audio_message,
          tc::stateless_finalize_fn(tc::AdapterKind::deepgram), std::nullopt};
}

tc::LiveConnectionParts cartesia_parts(const ti::ListenParams&, std::uint8_t) {
  return {std::make_shared<tc::cartesia::CartesiaLiveAdapter>(), tc::LiveProtocol::standard, false,
          tc::cartesia::cartesia_parse_response, tc::binary_audio_message,
          tc::stateless_finalize_fn(tc::AdapterKind::cartesia), std::nullopt};
}

auto chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

class LiveSessionTest : public ::testing::Test {
 protected:
  tc::LiveSessionOptions options(const LoopbackWsServer& server, std::string path) {
    tc::LiveSessionOptions o;
    o.builder.api_base = server.url(path);
    o.builder.api_key = "sk-test";
    o.retry = tc::kListenerRetryPolicy;
    return o;
  }
  std::vector<std::string> kinds_on(const LoopbackWsServer& server, std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& f : server.received_on(connection)) out.push_back(f.kind + ":" + f.payload);
    return out;
  }
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
};

TEST_F(LiveSessionTest, SingleChannelSendsAudioReadsResultsAndFinalizes) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(tc::open_single_channel(options(server, "/v1"), deepgram_parts, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(chunk("ab"));
  (void)tx.try_send(tc::ControlMessage::KeepAlive);
  ASSERT_TRUE(server.wait_for_received(2));
  server.send({FakeFrame::text(std::string(kResults))});
  auto first = runtime_.block_on(session->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(**first).channel.alternatives.at(0).transcript, "hello");
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(3));
  EXPECT_EQ(kinds_on(server, 1), (std::vector<std::string>{"binary:ab", R"(text:{"type":"KeepAlive"})",
                                                           R"(text:{"type":"Finalize"})"}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target.rfind("/v1/listen?", 0), 0u) << request.target;
  EXPECT_EQ(request.header("authorization"), "Token sk-test");
}

TEST_F(LiveSessionTest, NativeTwoChannelsInterleaveOverOneConnection) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(tc::open_two_channels(options(server, "/v1"), deepgram_parts, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(tc::AudioPair{chunk("ab"), chunk("cd")});
  ASSERT_TRUE(server.wait_for_received(1));
  EXPECT_EQ(kinds_on(server, 1), std::vector<std::string>{"binary:abcd"});
  EXPECT_EQ(server.websockets(), 1u);
  EXPECT_NE(server.requests().at(0).target.find("channels=2"), std::string::npos);
}

TEST_F(LiveSessionTest, SplitChannelsUseTwoConnectionsAndStampTheirResults) {
  LoopbackWsServer server({}, [](std::size_t attempt, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text(R"({"type":"turn.end","transcript":"c)" + std::to_string(attempt) +
                                      R"(","request_id":"r"})")};
    return answer;
  });
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(tc::open_two_channels(options(server, "/"), cartesia_parts, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  (void)tx.try_send(tc::AudioPair{chunk("L1"), chunk("R1")});
  std::set<std::string> results;
  for (int i = 0; i < 2; ++i) {
    auto item = runtime_.block_on(session->next());
    ASSERT_TRUE(item && *item);
    const auto& r = std::get<ti::TranscriptResponse>(**item);
    results.insert(r.channel.alternatives.at(0).transcript + "@" + std::to_string(r.channel_index.at(0)) + "/" +
                   std::to_string(r.channel_index.at(1)));
  }
  EXPECT_EQ(server.websockets(), 2u);
  EXPECT_TRUE(results == (std::set<std::string>{"c1@0/2", "c2@1/2"}) ||
              results == (std::set<std::string>{"c1@1/2", "c2@0/2"}));
  for (int i = 0; i < 200 && (server.received_on(1).empty() || server.received_on(2).empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::set<std::string> audio = {kinds_on(server, 1).at(0), kinds_on(server, 2).at(0)};
  EXPECT_EQ(audio, (std::set<std::string>{"binary:L1", "binary:R1"}));
}

TEST_F(LiveSessionTest, AFailedSideFailsTheSplitSession) {
  LoopbackWsServer server({}, [](std::size_t attempt, const auto&) {
    return attempt == 2 ? UpgradeAnswer::refuse(401, "bad key") : UpgradeAnswer{};
  });
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(tc::open_two_channels(options(server, "/"), cartesia_parts, std::move(rx)));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(), "connect failed on attempt 1/1: HTTP 401 Unauthorized - bad key");
  EXPECT_FALSE(tx.try_send(tc::ControlMessage::Finalize));  // nothing reads the audio queue any more
}

// A port nothing listens on: bound, read, closed.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A local proxy of the house cloud ("/stt" on a local host) gets the fingerprint; a provider's own
// host never does (the request builder's tests).
TEST_F(LiveSessionTest, ListenerSessionsSendTheFingerprintAndMakeOneAttempt) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto options = tc::listener_session_options(server.url("/stt"), "sk-test", tc::effective_listen_params(std::nullopt),
                                              "1a2b3c");
  EXPECT_EQ(options.retry->max_attempts, 1u);
  EXPECT_EQ(options.retry->connect_timeout, std::chrono::seconds(4));
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(tc::open_single_channel(std::move(options), deepgram_parts, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("x-device-fingerprint"), "1a2b3c");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
}

// The listener tells a bad key, a busy provider and an unreachable one apart by the socket client's
// own error (one attempt: the attempt's error as it is).
TEST_F(LiveSessionTest, AFailedOpenGivesTheSocketClientsOwnError) {
  LoopbackWsServer server({}, [](std::size_t, const test_support::RecordedRequest& request) {
    if (request.target.starts_with("/auth")) return UpgradeAnswer::refuse(401, "invalid key");
    return UpgradeAnswer::refuse(429, "slow down", {{"Retry-After", "7"}});
  });
  const auto base_of = [&](std::string path) { return server.url(path); };
  const std::string unreachable = "ws://127.0.0.1:" + std::to_string(closed_port()) + "/";
  using ws_client::WsClientError;
  struct Case {
    std::string base;
    std::function<void(const WsClientError&)> check;
  } cases[] = {
      {base_of("/auth"),
       [](const WsClientError& e) {
         ASSERT_TRUE(e.is<WsClientError::ConnectFailed>()) << e.debug_string();
         const auto& failed = e.as<WsClientError::ConnectFailed>();
         EXPECT_TRUE(failed.auth);
         EXPECT_FALSE(failed.retryable);
         EXPECT_EQ(failed.status, 401);
         EXPECT_EQ(e.to_string(), "connect failed on attempt 1/1: HTTP 401 Unauthorized - invalid key");
       }},
      {base_of("/busy"),
       [](const WsClientError& e) {
         ASSERT_TRUE(e.is<WsClientError::ConnectFailed>()) << e.debug_string();
         const auto& failed = e.as<WsClientError::ConnectFailed>();
         EXPECT_FALSE(failed.auth);
         EXPECT_TRUE(failed.retryable);
         EXPECT_EQ(failed.status, 429);
         EXPECT_EQ(failed.retry_after, 7u);
         EXPECT_EQ(e.to_string(), "connect failed on attempt 1/1: HTTP 429 Too Many Requests - slow down");
       }},
      {unreachable,
       [](const WsClientError& e) {
         ASSERT_TRUE(e.is<WsClientError::ConnectFailed>()) << e.debug_string();
         const auto& failed = e.as<WsClientError::ConnectFailed>();
         EXPECT_TRUE(failed.retryable);
         EXPECT_EQ(failed.status, std::nullopt);
         EXPECT_EQ(failed.retry_after, std::nullopt);
         EXPECT_NE(e.to_string().find("Connection refused"), std::string::npos) << e.to_string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
    auto options = tc::listener_session_options(c.base, "sk-test", tc::effective_listen_params(std::nullopt), "f");
    auto session = runtime_.block_on(tc::open_single_channel(std::move(options), deepgram_parts, std::move(rx)));
    ASSERT_FALSE(session);
    ASSERT_NE(session.error().socket_error(), nullptr) << session.error().to_string();
    c.check(*session.error().socket_error());
  }
}

TEST_F(LiveSessionTest, ARequestThatCannotBeBuiltIsTheClientsError) {
  tc::LiveSessionOptions options;
  options.builder.api_base = "http://127.0.0.1:1/";
  options.builder.api_key = "bad\r\nkey";
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(tc::open_single_channel(std::move(options), deepgram_parts, std::move(rx)));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().socket_error(), nullptr);
  EXPECT_TRUE(std::holds_alternative<tc::SttClientError>(session.error().value)) << session.error().to_string();
}

TEST(LiveSessionParams, DefaultsAndModes) {
  auto defaults = tc::effective_listen_params(std::nullopt);
  EXPECT_EQ(defaults.sample_rate, 16000u);
  EXPECT_EQ(defaults.channels, 1);
  ti::ListenParams p;
  for (auto l : {"en-US", "en", "de"}) p.languages.push_back(*ti::parse_language(l));
  EXPECT_EQ(tc::effective_listen_params(p).languages.size(), 2u);
  EXPECT_EQ(tc::two_channel_mode(tc::AdapterKind::deepgram, tc::LiveProtocol::standard), tc::TwoChannelMode::native);
  EXPECT_EQ(tc::two_channel_mode(tc::AdapterKind::deepgram, tc::LiveProtocol::deepgram_flux), tc::TwoChannelMode::split);
  for (auto k : {tc::AdapterKind::corvane, tc::AdapterKind::xai, tc::AdapterKind::gladia}) {
    EXPECT_EQ(tc::two_channel_mode(k, tc::LiveProtocol::standard), tc::TwoChannelMode::native);
  }
  EXPECT_EQ(tc::two_channel_mode(tc::AdapterKind::soniox, tc::LiveProtocol::standard), tc::TwoChannelMode::split);
}

}  // namespace
