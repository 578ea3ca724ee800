// The live rows of ElevenLabs, Gladia and Wispr Flow over loopback sockets: each row's parts open a
// real session against a scripted fake provider (Gladia's session request against an HTTPS fake).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include <async/runtime.hpp>
#include <base/log.hpp>
#include <tessarin-client/adapter/gladia.hpp>
#include <tessarin-client/base64.hpp>
#include <tessarin-client/live_config.hpp>
#include <tessarin-client/provider_hosts.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/loopback_ws.hpp>

#include "listener/live_dispatch.hpp"
#include "scripted.hpp"

namespace listener {
namespace {

namespace tc = tessarin_client;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using tc::AdapterKind;
using test_support::FakeFrame;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

auto chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string describe(const std::optional<tc::LiveResult>& item) {
  if (!item) return "end";
  if (!*item) return "err:" + item->error().to_string();
  if (const auto* t = std::get_if<ti::TranscriptResponse>(&**item)) {
    return std::string(t->is_final ? "final:" : "partial:") + t->channel.alternatives.at(0).transcript + "@" +
           std::to_string(t->channel_index.at(0)) + "/" + std::to_string(t->channel_index.at(1));
  }
  if (const auto* e = std::get_if<ti::ErrorResponse>(&**item)) return "error:" + e->provider + ":" + e->error_message;
  if (const auto* m = std::get_if<ti::TerminalResponse>(&**item)) {
    return "terminal:" + m->request_id + "/" + std::to_string(m->channels);
  }
  return "other";
}

class LiveRows : public ::testing::Test {
 protected:
  tc::LiveConnectionFactory factory(AdapterKind kind, std::optional<std::string> key = "sk-key") {
    auto row = live_adapter_row(kind, "");
    EXPECT_TRUE(row);
    return [parts = row->parts, key](const ti::ListenParams& params, std::uint8_t channels) {
      return parts(params, channels, key);
    };
  }
  tc::LiveSessionOptions options(std::string base, std::optional<std::string> key = "sk-key") {
    tc::LiveSessionOptions o;
    o.builder.api_base = std::move(base);
    o.builder.api_key = std::move(key);
    ti::ListenParams params;
    params.sample_rate = 16000;
    params.languages = {*ti::parse_language("en")};
    o.builder.params = params;
    o.retry = tc::kListenerRetryPolicy;
    return o;
  }
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  static std::vector<std::string> frames(const LoopbackWsServer& server, std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& f : server.received_on(connection)) out.push_back(f.kind + ":" + f.payload);
    return out;
  }
  std::string next(tc::LiveSession& session) { return describe(runtime_.block_on(session.next())); }

  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(LiveRows, NoneOfTheThreeSendsKeepAlives) {
  for (auto kind : {AdapterKind::elevenlabs, AdapterKind::gladia, AdapterKind::wisprflow}) {
    EXPECT_FALSE(tc::keep_alive_message(kind)) << tc::adapter_kind_as_str(kind);
  }
  EXPECT_EQ(tc::two_channel_mode(AdapterKind::elevenlabs, tc::LiveProtocol::standard), tc::TwoChannelMode::split);
  EXPECT_EQ(tc::two_channel_mode(AdapterKind::gladia, tc::LiveProtocol::standard), tc::TwoChannelMode::native);
}

// Two channels over two sockets: each socket gets its channel's chunks as base64 frames and the
// commit, and each result is stamped with its channel of two.
TEST_F(LiveRows, ElevenLabsSplitsTheChannelsAndMapsEveryMessage) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(
      tc::open_two_channels(options(server.url("/v1")), factory(AdapterKind::elevenlabs), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(eventually([&] { return server.websockets() == 2; }));
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target,
              "/v1/listen?provider=elevenlabs&model_id=scribe_v2_realtime&audio_format=pcm_16000"
              "&include_timestamps=true&commit_strategy=vad&language_code=en");
    EXPECT_EQ(request.header("xi-api-key"), "sk-key");
    EXPECT_FALSE(request.header("authorization"));
  }
  (void)tx.try_send(tc::AudioPair{chunk("mic"), chunk("spk")});
  ASSERT_TRUE(eventually([&] { return frames(server, 1).size() == 1 && frames(server, 2).size() == 1; }));
  const auto mic_frame = R"(text:{"message_type":"input_audio_chunk","audio_base_64":")" + tc::base64_encode("mic") + "\"}";
  const std::size_t mic = frames(server, 1).at(0) == mic_frame ? 1 : 2;
  EXPECT_EQ(frames(server, mic).at(0), mic_frame);
  EXPECT_EQ(frames(server, 3 - mic).at(0),
            R"(text:{"message_type":"input_audio_chunk","audio_base_64":")" + tc::base64_encode("spk") + "\"}");

  server.send_on(mic, {FakeFrame::text(R"({"message_type":"session_started","session_id":"s"})"),
                       FakeFrame::text(R"({"message_type":"partial_transcript","text":"hel"})")});
  EXPECT_EQ(next(*session), "partial:hel@0/2");
  server.send_on(3 - mic, {FakeFrame::text(R"({"message_type":"committed_transcript","text":"yes"})")});
  EXPECT_EQ(next(*session), "final:yes@1/2");
  server.send_on(mic, {FakeFrame::text(R"({"message_type":"vad_notice"})"),
                       FakeFrame::text(R"({"message_type":"committed_transcript_with_timestamps","text":"a b",)"
                                       R"("words":[{"text":"a","start":0,"end":1,"type":"word"},)"
                                       R"({"text":" ","start":1,"end":1,"type":"spacing"}]})"),
                       FakeFrame::text(R"({"message_type":"error"})")});
  EXPECT_EQ(next(*session), "final:a b@0/2");
  EXPECT_EQ(next(*session), "error:elevenlabs:: ");

  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(eventually([&] { return frames(server, 1).size() == 2 && frames(server, 2).size() == 2; }));
  for (std::size_t c : {1, 2}) EXPECT_EQ(frames(server, c).at(1), R"(text:{"message_type":"commit"})");
  server.send_on(mic, {FakeFrame::close(1000)});
  server.send_on(3 - mic, {FakeFrame::close(1011, "internal")});
  EXPECT_EQ(next(*session), "err:remote closed websocket with code 1011: internal");
}

TEST_F(LiveRows, ElevenLabsThroughALocalProxyCarriesTheBearerOnly) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(
      tc::open_single_channel(options(server.url("/stt")), factory(AdapterKind::elevenlabs), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto request = server.requests().at(0);
  EXPECT_TRUE(request.target.starts_with("/stt/listen?provider=elevenlabs&model_id=scribe_v2_realtime&"))
      << request.target;
  EXPECT_EQ(request.header("authorization"), "Bearer sk-key");
  EXPECT_FALSE(request.header("xi-api-key"));
  ASSERT_TRUE(eventually([&] { return server.websockets() == 1; }));  // frames go to an accepted socket
  server.send({FakeFrame::text(R"({"message_type":"committed_transcript","text":"one"})"), FakeFrame::close(1000)});
  EXPECT_EQ(next(*session), "final:one@0/1");
  EXPECT_EQ(next(*session), "end");
}

// Gladia's default host at an HTTPS fake that opens sessions whose socket is the websocket fake.
class GladiaRow : public LiveRows {
 protected:
  void SetUp() override {
    http_ = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Options{.tls = true},
                                                 [this](const test_support::RecordedRequest&) {
                                                   if (stall_sessions_) return FakeReply{.stall = true};
                                                   return FakeReply{.status = 201,
                                                                    .body = R"({"id":"row-s1","url":")" +
                                                                            ws_.url("/v2/live") + R"(?token=t"})"};
                                                 });
    auto hosts = tc::ProviderHosts::defaults();
    hosts.cloud[static_cast<std::size_t>(tc::CloudProvider::gladia)].default_host =
        "127.0.0.1:" + std::to_string(http_->port());
    previous_hosts_ = tc::set_provider_hosts(std::make_shared<const tc::ProviderHosts>(hosts));
    tc::gladia::set_session_options({.timeout = 10s, .max_reply_bytes = 4096, .ca_file = http_->ca_file()});
  }
  void TearDown() override {
    tc::set_provider_hosts(previous_hosts_);
    tc::gladia::set_session_options({});
    (void)tc::gladia::gladia_take_session_channels("row-s1");
  }
  LoopbackWsServer ws_{{}, [](std::size_t, const auto&) { return UpgradeAnswer{}; }};
  std::atomic<bool> stall_sessions_{false};  // the session request is never answered
  std::unique_ptr<LoopbackHttpServer> http_;
  std::shared_ptr<const tc::ProviderHosts> previous_hosts_;
};

TEST_F(GladiaRow, OneSessionSocketCarriesBothChannels) {
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(tc::open_two_channels(options(""), factory(AdapterKind::gladia), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_EQ(http_->requests().size(), 1u);
  const auto init = http_->requests().at(0);
  EXPECT_EQ(init.target, "/v2/live");
  EXPECT_EQ(init.header("x-gladia-key"), "sk-key");
  EXPECT_NE(init.body.find(R"("channels":2,)"), std::string::npos) << init.body;
  ASSERT_TRUE(eventually([&] { return ws_.websockets() == 1; }));
  const auto upgrade = ws_.requests().at(0);
  EXPECT_EQ(upgrade.target, "/v2/live?token=t");  // exactly the session's URL
  EXPECT_FALSE(upgrade.header("x-gladia-key"));
  EXPECT_FALSE(upgrade.header("authorization"));

  (void)tx.try_send(tc::AudioPair{chunk("ab"), chunk("cd")});
  ASSERT_TRUE(ws_.wait_for_received(1));
  EXPECT_EQ(frames(ws_, 1), std::vector<std::string>{"binary:abcd"});

  ws_.send({FakeFrame::text(R"({"type":"start_session","id":"row-s1"})"),
            FakeFrame::text(R"({"type":"transcript","session_id":"row-s1","data":{"is_final":false,)"
                            R"("utterance":{"text":"hel","start":0,"end":0.5}}})"),
            FakeFrame::text(R"({"type":"speech_end"})"),
            FakeFrame::text(R"({"type":"transcript","session_id":"row-s1","data":{"is_final":true,)"
                            R"("utterance":{"text":"hello","start":0,"end":0.5,"channel":1}}})")});
  EXPECT_EQ(next(*session), "partial:hel@0/2");
  EXPECT_EQ(next(*session), "final:hello@1/2");

  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(ws_.wait_for_received(2));
  EXPECT_EQ(frames(ws_, 1).at(1), R"(text:{"type":"stop_recording"})");
  ws_.send({FakeFrame::text(R"({"type":"end_session","id":"row-s1"})"),
            FakeFrame::text(R"({"type":"end_session","id":"row-s1"})"), FakeFrame::close(1000)});
  EXPECT_EQ(next(*session), "terminal:row-s1/2");
  EXPECT_EQ(next(*session), "terminal:row-s1/1");  // the entry was taken
  EXPECT_EQ(next(*session), "end");
}

TEST_F(GladiaRow, AnErrorEndsTheSessionsEntryAnd1011Reports) {
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(tc::open_single_channel(options(""), factory(AdapterKind::gladia), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(tc::gladia::gladia_session_channel_count("row-s1", 0), 1);
  ASSERT_TRUE(eventually([&] { return ws_.websockets() == 1; }));
  ws_.send({FakeFrame::text(R"({"type":"error","message":"bad audio","code":400,"session_id":"row-s1"})"),
            FakeFrame::close(1011, "gone")});
  EXPECT_EQ(next(*session), "error:gladia:bad audio");
  EXPECT_EQ(tc::gladia::gladia_take_session_channels("row-s1"), std::nullopt);
  EXPECT_EQ(next(*session), "err:remote closed websocket with code 1011: gone");
}

// Given up while its session request is unanswered, the start cancels that request at once (well
// before the request's own time limit), sends nothing more to Gladia, never opens the socket (so no
// close frame either) and logs nothing.
TEST_F(GladiaRow, AStartGivenUpWhileTheSessionIsRequestedSendsNothingMore) {
  stall_sessions_ = true;
  const testing::CapturedLog log;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto open = async::spawn(runtime_.executor(),
                           tc::open_single_channel(options(""), factory(AdapterKind::gladia), std::move(rx)));
  ASSERT_TRUE(eventually([&] { return http_->requests().size() == 1 && http_->open_connections() == 1; }));
  open.cancel();
  auto outcome = runtime_.block_on(async::timeout(5s, open.join()));
  ASSERT_TRUE(outcome.has_value()) << "the start waited for the session request's own limit";
  ASSERT_FALSE(outcome->has_value()) << "the start went on as if it had not been given up";
  EXPECT_EQ(outcome->error().kind, async::JoinError::Kind::cancelled);
  EXPECT_TRUE(eventually([&] { return http_->open_connections() == 0; })) << "the session request stays open";
  // The fallback socket address is the session host's: an attempt there would show as a request.
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_TRUE(ws_.requests().empty());
  EXPECT_EQ(ws_.websockets(), 0u);
  EXPECT_FALSE(tx.try_send(chunk("ab")));  // the audio queue closed with the start
  for (const auto& event : log.events()) ADD_FAILURE() << "logged " << event.target << ": " << event.name;
}

TEST_F(GladiaRow, ALocalProxyBaseOpensNoSession) {
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(
      tc::open_single_channel(options(ws_.url("/stt")), factory(AdapterKind::gladia), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_TRUE(http_->requests().empty());
  const auto upgrade = ws_.requests().at(0);
  EXPECT_EQ(upgrade.target, "/stt/listen?provider=gladia");
  EXPECT_EQ(upgrade.header("authorization"), "Bearer sk-key");
  ASSERT_TRUE(eventually([&] { return ws_.websockets() == 1; }));
  ws_.send({FakeFrame::text(R"({"type":"transcript","session_id":"proxied","data":{"is_final":true,)"
                            R"("utterance":{"text":"hi","channel":1}}})"),
            FakeFrame::text(R"({"type":"end_session","id":"proxied"})")});
  EXPECT_EQ(next(*session), "final:hi@1/2");
  EXPECT_EQ(next(*session), "terminal:proxied/1");
}

class WisprflowRow : public LiveRows {
 protected:
  static UpgradeAnswer acknowledged() {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text(R"({"status":"auth"})")};
    return answer;
  }
};

TEST_F(WisprflowRow, AuthFirstThenPacketsAndTheCommit) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return acknowledged(); });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto o = options(server.url("/ignored?x=1"), "sk key");
  o.builder.params->keywords = {"Brevanto"};
  auto session = runtime_.block_on(tc::open_single_channel(o, factory(AdapterKind::wisprflow, "sk key"), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto upgrade = server.requests().at(0);
  EXPECT_EQ(upgrade.target, "/api/v1/dash/ws?api_key=Bearer+sk+key");
  EXPECT_FALSE(upgrade.header("authorization"));
  ASSERT_TRUE(server.wait_for_received(1));
  EXPECT_EQ(frames(server, 1).at(0),
            R"(text:{"access_token":"sk key","context":{"dictionary_context":["Brevanto"]},"language":["en"],)"
            R"("type":"auth"})");

  (void)tx.try_send(chunk(std::string(3200, '\0')));
  (void)tx.try_send(chunk(std::string(1600, '\0')));  // half a packet: a ping
  ASSERT_TRUE(server.wait_for_received(2));
  auto first = nlohmann::json::parse(server.received_on(1).at(1).payload);
  EXPECT_EQ(first["position"], 0);
  EXPECT_EQ(first["audio_packets"]["packet_duration"], 0.1);
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(server.wait_for_received(4));
  auto fill = nlohmann::json::parse(server.received_on(1).at(2).payload);
  EXPECT_EQ(fill["position"], 1);
  EXPECT_EQ(frames(server, 1).at(3), R"(text:{"total_packets":2,"type":"commit"})");

  server.send({FakeFrame::text(R"({"status":"text","final":true,"body":{"text":"hi there","detected_language":"en"}})"),
               FakeFrame::text(R"({"status":"error"})"), FakeFrame::close(1000)});
  auto item = runtime_.block_on(session->next());
  ASSERT_TRUE(item && *item);
  const auto& result = std::get<ti::TranscriptResponse>(**item);
  EXPECT_EQ(result.duration, 0.15);  // 2400 samples sent, the fill not counted
  EXPECT_TRUE(result.is_final && result.from_finalize);
  EXPECT_EQ(next(*session), "error:wisprflow:Wispr Flow rejected the transcription session.");
  EXPECT_EQ(next(*session), "end");
}

TEST_F(WisprflowRow, ARejectedAuthFailsTheOpenWithItsCode) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    UpgradeAnswer answer;
    answer.on_open = {FakeFrame::text(R"({"status":"error","error":{"code":"invalid_api_key"}})")};
    return answer;
  });
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = runtime_.block_on(
      tc::open_single_channel(options(server.url("/")), factory(AdapterKind::wisprflow), std::move(rx)));
  ASSERT_FALSE(session);
  EXPECT_NE(session.error().to_string().find("session configuration rejected: invalid_api_key"), std::string::npos)
      << session.error().to_string();
  EXPECT_EQ(session.error().to_string().find("sk-key"), std::string::npos);
}

TEST_F(WisprflowRow, EachSocketOfASplitSessionCountsItsOwnPackets) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return acknowledged(); });
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime_.block_on(
      tc::open_two_channels(options(server.url("/")), factory(AdapterKind::wisprflow), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(eventually([&] { return server.websockets() == 2; }));
  (void)tx.try_send(tc::AudioPair{chunk(std::string(320, '\0')), chunk(std::string(320, '\0'))});
  (void)tx.try_send(tc::AudioPair{chunk(std::string(320, '\0')), chunk(std::string(320, '\0'))});
  ASSERT_TRUE(eventually([&] { return frames(server, 1).size() == 3 && frames(server, 2).size() == 3; }));
  for (std::size_t c : {1, 2}) {
    EXPECT_EQ(nlohmann::json::parse(server.received_on(c).at(1).payload)["position"], 0) << c;
    EXPECT_EQ(nlohmann::json::parse(server.received_on(c).at(2).payload)["position"], 1) << c;
  }
}

}  // namespace
}  // namespace listener
