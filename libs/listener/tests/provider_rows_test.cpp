// The live rows of the text-frame providers over real loopback sockets: the row's parts through the
// request builder and the live session against a scripted fake (URL, headers, first frame, audio
// framing, finalize, results, errors and closes), and what a split start shares between its sockets.
#include <gtest/gtest.h>

#include <thread>

#include <async/runtime.hpp>
#include <tessarin-client/live_frames.hpp>
#include <tessarin-client/live_session.hpp>
#include <test-support/loopback_ws.hpp>

#include "listener/live_dispatch.hpp"

namespace listener {
namespace {

namespace tc = tessarin_client;
namespace ti = tessarin_interface;
using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;
using tc::AdapterKind;

struct RowRun {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  // Nari's session waits for its acknowledgement; the others take none.
  LoopbackWsServer server{{}, [](std::size_t, const test_support::RecordedRequest& request) {
                            UpgradeAnswer answer;
                            if (request.target.starts_with("/v1/realtime")) {
                              answer.on_open.push_back(FakeFrame::text(R"({"type":"session.configured"})"));
                            }
                            return answer;
                          }};

  tc::LiveSessionOptions options(std::string path, std::optional<std::string> key, ti::ListenParams params = {}) {
    tc::LiveSessionOptions o;
    o.builder.api_base = server.url(path);
    o.builder.api_key = std::move(key);
    o.builder.params = std::move(params);
    o.retry = tc::kListenerRetryPolicy;
    return o;
  }
  static tc::LiveConnectionFactory factory(AdapterKind kind, const std::optional<std::string>& key) {
    auto row = live_adapter_row(kind, "");
    EXPECT_TRUE(row);
    return [parts = row->parts, key](const ti::ListenParams& params, std::uint8_t channels) {
      return parts(params, channels, key);
    };
  }
  std::vector<std::string> frames(std::size_t connection = 1) const {
    std::vector<std::string> out;
    for (const auto& f : server.received_on(connection)) out.push_back(f.kind + ":" + f.payload);
    return out;
  }
  bool frames_reach(std::size_t n, std::size_t connection = 1) const {
    for (int i = 0; i < 1000 && frames(connection).size() < n; ++i) std::this_thread::sleep_for(5ms);
    return frames(connection).size() >= n;
  }
  std::optional<tc::LiveResult> next(tc::LiveSession& session) { return runtime.block_on(session.next()); }
};

struct Family {
  const char* name;
  AdapterKind kind;
  std::string target;        // the request target on a "/stt" proxy base
  std::string first_frame;   // sent before any audio (empty: none)
  std::string audio_frame;   // for the chunk "\x01\x02\x03"
  std::string finalize_frame;
  std::string result_frame;  // gives a result whose transcript is "hello"
  std::string error_frame;   // gives an ErrorResponse
};

const Family kFamilies[] = {
    {"gemini", AdapterKind::google_generative_ai, "/stt/listen?provider=google_generative_ai",
     R"(text:{"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{},)"
     R"("model":"models/gemini-3.5-transcribe-live"}})",
     R"(text:{"realtimeInput":{"audio":{"data":"AQID","mimeType":"audio/pcm;rate=16000"}}})",
     R"(text:{"realtimeInput":{"audioStreamEnd":true}})",
     R"({"serverContent":{"inputTranscription":{"text":"hello"}}})", R"({"error":{"code":3,"message":"m"}})"},
    {"mistral", AdapterKind::mistral, "/stt/listen?model=voxtral-mini-transcribe-realtime-2602&provider=mistral",
     R"(text:{"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le","sample_rate":16000}}})",
     R"(text:{"type":"input_audio.append","audio":"AQID"})", R"(text:{"type":"input_audio.end"})",
     R"({"type":"transcription.text.delta","text":"hello"})", R"({"type":"error","error":{"message":"m","code":3}})"},
    {"nari", AdapterKind::nari, "/v1/realtime?intent=transcription",
     R"(text:{"session":{"language":null,"model":"qwen3-asr-fast:free","prompt":"","turn_detection":)"
     R"({"type":"server_vad"}},"type":"session.configure"})",
     R"(text:{"audio":"AQID","type":"input_audio_buffer.append"})",
     R"(text:{"event_id":"corvane_end_of_input","type":"input_audio_buffer.commit"})",
     R"({"type":"transcript.partial","item_id":"a","transcript":"hello"})",
     R"({"type":"error","error":{"code":"X","message":"m"}})"},
    {"meta", AdapterKind::meta, "/stt/listen?provider=meta",
     R"(text:{"authorization":{"accessToken":"Bearer secret"},"audioEncoding":"PCM_16KHZ",)"
     R"("model":"muse-voice-transcribe-1.0","mode":"DIARIZATION","partialMode":"CUMULATIVE","emitAudioProgress":false})",
     "binary:\x01\x02\x03", R"(text:{"type":"endStream"})",
     R"({"type":"transcript","transcript":"hello","audioProcessedMs":5})", R"({"type":"error","message":"m"})"},
    {"smallestai", AdapterKind::smallestai,
     "/stt/listen?provider=smallestai&model=pulse&language=en&encoding=linear16&sample_rate=16000&word_timestamps=true"
     "&diarize=true",
     "", "binary:\x01\x02\x03", R"(text:{"type":"finalize"})", R"({"transcript":"hello","is_final":true})",
     R"({"type":"error","message":"m"})"},
};

class Families : public ::testing::TestWithParam<Family> {};

TEST_P(Families, SpeakTheirProtocolThroughTheRow) {
  const auto& f = GetParam();
  RowRun run;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = run.runtime.block_on(
      tc::open_single_channel(run.options("/stt", "secret"), RowRun::factory(f.kind, "secret"), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(tx.try_send(std::make_shared<const std::string>("\x01\x02\x03")));
  std::vector<std::string> expected{f.first_frame, f.audio_frame, f.finalize_frame};
  if (f.first_frame.empty()) expected.erase(expected.begin());
  ASSERT_TRUE(run.frames_reach(expected.size() - 1));
  { auto end_of_audio = std::move(tx); }  // the audio ends, then the finalize: as at a listener's stop
  session->finalize();
  ASSERT_TRUE(run.frames_reach(expected.size()));
  EXPECT_EQ(run.frames(), expected);

  const auto request = run.server.requests().at(0);
  EXPECT_EQ(request.target, f.target);
  // A proxy base gets the Bearer header; the key never stands in the URL there.
  EXPECT_EQ(request.header("authorization"), "Bearer secret");
  EXPECT_EQ(request.target.find("secret"), std::string::npos);

  run.server.send({FakeFrame::text(f.result_frame), FakeFrame::text(f.error_frame), FakeFrame::close(1000)});
  auto result = run.next(*session);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(**result).channel.alternatives.at(0).transcript, "hello");
  auto error = run.next(*session);
  ASSERT_TRUE(error && *error);
  EXPECT_EQ(std::get<ti::ErrorResponse>(**error).provider, tc::adapter_kind_as_str(f.kind));
  EXPECT_FALSE(run.next(*session));  // 1000 ends the stream
  // No keep-alive went out at any point, and the core has none to send for these kinds.
  for (const auto& frame : run.frames()) EXPECT_EQ(frame.find("eep"), std::string::npos) << frame;
  EXPECT_FALSE(tc::keep_alive_message(f.kind));
}

INSTANTIATE_TEST_SUITE_P(Rows, Families, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProviderRows, ACloseWith1011IsASocketError) {
  for (auto kind : {AdapterKind::mistral, AdapterKind::smallestai}) {
    RowRun run;
    auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
    auto session = run.runtime.block_on(
        tc::open_single_channel(run.options("/v1", std::nullopt), RowRun::factory(kind, std::nullopt), std::move(rx)));
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(tx.try_send(std::make_shared<const std::string>("\x01\x02")));
    ASSERT_TRUE(run.frames_reach(1));  // the fake holds the socket: the close reaches it
    run.server.send({FakeFrame::close(1011, "internal")});
    auto item = run.next(*session);
    ASSERT_TRUE(item) << tc::adapter_kind_as_str(kind);
    EXPECT_FALSE(*item) << tc::adapter_kind_as_str(kind);
  }
}

TEST(ProviderRows, NariRefusesAnotherRateBeforeConnecting) {
  RowRun run;
  ti::ListenParams params;
  params.sample_rate = 48000;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = run.runtime.block_on(tc::open_single_channel(
      run.options("/v1", "k", params), RowRun::factory(AdapterKind::nari, "k"), std::move(rx)));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(), "invalid realtime endpoint configuration for nari: requires 16000 Hz PCM audio");
  EXPECT_EQ(run.server.connections(), 0u);
}

TEST(ProviderRows, GeminiPutsTheKeyInADirectUrlAndItsHeader) {
  RowRun run;
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = run.runtime.block_on(tc::open_single_channel(
      run.options("/v1", "secret"), RowRun::factory(AdapterKind::google_generative_ai, "secret"), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto request = run.server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/listen?key=secret");  // no proxy base: its pairs stay behind
  EXPECT_EQ(request.header("x-goog-api-key"), "secret");
}

TEST(ProviderRows, SmallestAiOnADirectBaseCarriesItsSettingsAndTheBearer) {
  RowRun run;
  ti::ListenParams params;
  params.languages = {*ti::parse_language("hi"), *ti::parse_language("mr")};
  params.keywords = {" Brevanto ", "a,b"};
  auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(32);
  auto session = run.runtime.block_on(tc::open_single_channel(
      run.options("/v1?x=1", "secret", params), RowRun::factory(AdapterKind::smallestai, "secret"), std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto request = run.server.requests().at(0);
  EXPECT_EQ(request.target,
            "/v1/listen?x=1&provider=smallestai&model=pulse&language=north_indic&encoding=linear16&sample_rate=16000"
            "&word_timestamps=true&diarize=true&keywords=Brevanto");
  EXPECT_EQ(request.header("authorization"), "Bearer secret");
}

// Two channels go over two sockets: Mistral's share the session's word counter, Nari's and Meta's
// each start afresh.
TEST(ProviderRows, SplitStartsShareMistralsCounterAndNotNariOrMetaState) {
  for (auto kind : {AdapterKind::mistral, AdapterKind::nari, AdapterKind::meta}) {
    RowRun run;
    auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
    auto session = run.runtime.block_on(
        tc::open_two_channels(run.options("/v1", "k"), RowRun::factory(kind, "k"), std::move(rx)));
    ASSERT_TRUE(session) << session.error().to_string();
    ASSERT_TRUE(run.server.wait_for_connections(2));
    ASSERT_TRUE(run.frames_reach(1, 1) && run.frames_reach(1, 2));
    std::vector<std::string> seen;
    if (kind == AdapterKind::mistral) {
      run.server.send_on(1, {FakeFrame::text(R"({"type":"transcription.text.delta","text":"one two"})")});
      auto first = run.next(*session);
      ASSERT_TRUE(first && *first);
      run.server.send_on(2, {FakeFrame::text(R"({"type":"transcription.text.delta","text":"three"})")});
      auto second = run.next(*session);
      ASSERT_TRUE(second && *second);
      EXPECT_EQ(std::get<ti::TranscriptResponse>(**second).start, 2.0);
    } else if (kind == AdapterKind::meta) {
      // A turn opened on one socket is unknown on the other: its completion there starts at its own time.
      run.server.send_on(1, {FakeFrame::text(R"({"type":"speechStart","turnId":1,"audioProcessedMs":100})")});
      run.server.send_on(2, {FakeFrame::text(R"({"type":"speechComplete","turnId":1,"transcript":"x","audioProcessedMs":900})")});
      auto complete = run.next(*session);
      ASSERT_TRUE(complete && *complete);
      EXPECT_EQ(std::get<ti::TranscriptResponse>(**complete).start, 0.9);
    } else {
      const std::string ack =
          R"({"type":"input_audio_buffer.commit_empty","client_event_id":"corvane_end_of_input"})";
      run.server.send_on(1, {FakeFrame::text(ack)});
      run.server.send_on(2, {FakeFrame::text(ack)});
      for (int i = 0; i < 2; ++i) {
        auto closing = run.next(*session);
        ASSERT_TRUE(closing && *closing);
        EXPECT_TRUE(std::get<ti::TranscriptResponse>(**closing).from_finalize);
      }
    }
  }
}

}  // namespace
}  // namespace listener
