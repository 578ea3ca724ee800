#include "tessarin-client/live_session.hpp"

#include <gtest/gtest.h>

#include <set>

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
    o.builder.api_key = "key";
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
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(3));
  EXPECT_EQ(kinds_on(server, 1), (std::vector<std::string>{"binary:ab", R"(text:{"type":"KeepAlive"})",
                                                           R"(text:{"type":"Finalize"})"}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target.rfind("/v1/listen?", 0), 0u) << request.target;
  EXPECT_EQ(request.header("authorization"), "Token key");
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
  EXPECT_EQ(session.error().to_string(), "websocket error: connect failed on attempt 1/1: HTTP 401 Unauthorized - bad key");
  EXPECT_FALSE(tx.try_send(tc::ControlMessage::Finalize));  // nothing reads the audio queue any more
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
