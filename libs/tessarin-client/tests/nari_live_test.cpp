#include <gtest/gtest.h>

#include <thread>

#include "tessarin-client/adapter/nari/live.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace nari = tessarin_client::nari;

TEST(NariLive, SocketUrlHeaderAndOutgoingFrames) {
  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::nari).default_host;
  nari::NariLiveAdapter adapter;
  const std::pair<std::string, std::string> urls[] = {
      {"", "wss://" + host + "/v1/realtime?intent=transcription"},
      {"https://nari.example.com:8443/x/y?q=1&provider=nari#f", "wss://nari.example.com:8443/v1/realtime?intent=transcription"},
      {"http://localhost:9000/stt", "ws://localhost:9000/v1/realtime?intent=transcription"},
      {"not a url", "wss://" + host + "/v1/realtime?intent=transcription"},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(adapter.build_ws_url(base, {}, 1).buffer(), url) << base;
  EXPECT_FALSE(adapter.auth_header(std::nullopt));
  EXPECT_EQ(adapter.auth_header(std::string("k")), (tc::HeaderPair{"Authorization", "Bearer k"}));
  EXPECT_EQ(adapter.required_sample_rate(), 16000u);

  ti::ListenParams params;
  EXPECT_EQ(nari::nari_initial_message(params).payload,
            R"({"session":{"language":null,"model":"qwen3-asr-fast:free","prompt":"","turn_detection":)"
            R"({"type":"server_vad"}},"type":"session.configure"})");
  params.model = "AUTO";
  params.languages = {*ti::parse_language("fil")};
  params.keywords = {"Brevanto", "Q3 \"plan\""};
  EXPECT_EQ(nari::nari_initial_message(params).payload,
            R"({"session":{"language":"fil","model":"AUTO","prompt":"Brevanto, Q3 \"plan\"","turn_detection":)"
            R"({"type":"server_vad"}},"type":"session.configure"})");
  params.languages.push_back(*ti::parse_language("en"));
  params.model = "cloud";
  const auto two = nlohmann::json::parse(nari::nari_initial_message(params).payload);
  EXPECT_TRUE(two["session"]["language"].is_null());
  EXPECT_EQ(two["session"]["model"], "qwen3-asr-fast:free");
  EXPECT_EQ(adapter.audio_message(std::make_shared<const std::string>("\x01\x02\x03")).payload,
            R"({"audio":"AQID","type":"input_audio_buffer.append"})");
}

struct Shape {
  std::string transcript;
  double start, end;
  bool is_final, from_finalize;
  bool operator==(const Shape&) const = default;
};
std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& r : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(r);
    out.push_back({t.channel.alternatives.at(0).transcript, t.start, t.start + t.duration, t.is_final, t.from_finalize});
  }
  return out;
}
using Shapes = std::vector<Shape>;

std::string event(std::string type, std::string id, std::string extra = "") {
  return R"({"type":")" + type + R"(","item_id":")" + id + "\"" + extra + "}";
}
std::string completed(std::string id, std::string text, std::string extra = "") {
  return event("transcript.completed", id, R"(,"transcript":")" + text + "\"" + extra);
}

TEST(NariLive, FinalsLeaveInFirstSeenOrderWithTheirTimes) {
  nari::NariLiveAdapter adapter;
  auto parse = [&](const std::string& frame) { return shapes(adapter.parse_response(frame)); };
  (void)adapter.audio_message(std::make_shared<const std::string>(std::string(64000, '\0')));  // 2 s
  EXPECT_EQ(parse(event("transcript.partial", "A", R"(,"transcript":"he","language":"en")")),
            (Shapes{{"he", 0, 2, false, false}}));
  EXPECT_EQ(parse(event("input_audio_buffer.speech_started", "A", R"(,"audio_start_ms":10000)")), Shapes{});
  EXPECT_EQ(parse(event("input_audio_buffer.committed", "B")), Shapes{});
  EXPECT_EQ(parse(completed("B", "stale", R"(,"usage":{"input_audio_seconds":9})")), Shapes{});  // waits for A
  EXPECT_EQ(parse(completed("B", "second")), Shapes{});  // replaces the first
  EXPECT_EQ(parse(completed("A", "first", R"(,"usage":{"input_audio_seconds":1.5})")),
            (Shapes{{"first", 10, 11.5, true, false}, {"second", 11.5, 11.5, true, false}}));
  // Finished items are dropped; a later partial starts at the latest final's end.
  EXPECT_EQ(parse(event("transcript.partial", "A", R"(,"transcript":"again")")), Shapes{});
  EXPECT_EQ(parse(event("transcript.partial", "C", R"(,"transcript":"c")")), (Shapes{{"c", 11.5, 11.5, false, false}}));
  EXPECT_EQ(parse(event("input_audio_buffer.speech_started", "C", R"(,"audio_start_ms":20000)")), Shapes{});
  EXPECT_EQ(parse(completed("C", "c", R"(,"usage":{"input_audio_seconds":-1})")), (Shapes{{"c", 20, 20, true, false}}));

  const auto one = adapter.parse_response(completed("D", "two words", R"(,"language":"de")"));
  const auto& alt = std::get<ti::TranscriptResponse>(one.at(0)).channel.alternatives.at(0);
  EXPECT_EQ(alt.languages, std::vector<std::string>{"de"});
  ASSERT_EQ(alt.words.size(), 1u);
  EXPECT_EQ(alt.words[0], (ti::StreamWord{"two words", 20, 20, 1.0, std::nullopt, "two words", "de"}));
}

TEST(NariLive, TheEndOfInputClosesOnceNothingIsPending) {
  nari::NariLiveAdapter adapter;
  auto parse = [&](const std::string& frame) { return shapes(adapter.parse_response(frame)); };
  EXPECT_EQ(parse(event("transcript.partial", "A")), (Shapes{{"", 0, 0, false, false}}));
  EXPECT_EQ(parse(event("transcript.partial", "B")), (Shapes{{"", 0, 0, false, false}}));
  const std::string ack = R"(,"client_event_id":"corvane_end_of_input")";
  EXPECT_EQ(parse(event("input_audio_buffer.committed", "C", ack)), Shapes{});
  EXPECT_EQ(parse(completed("A", "a", R"(,"usage":{"input_audio_seconds":1})")), (Shapes{{"a", 0, 1, true, false}}));
  EXPECT_EQ(parse(completed("C", "c")), Shapes{});
  EXPECT_EQ(parse(completed("B", "b")),
            (Shapes{{"b", 1, 1, true, false}, {"c", 1, 1, true, false}, {"", 1, 1, true, true}}));
  EXPECT_EQ(parse(R"({"type":"input_audio_buffer.commit_empty")" + ack + "}"), Shapes{});  // once only

  nari::NariLiveAdapter empty;
  const auto closing = empty.parse_response(R"({"type":"input_audio_buffer.commit_empty")" + ack + "}");
  EXPECT_EQ(shapes(closing), (Shapes{{"", 0, 0, true, true}}));
  EXPECT_TRUE(std::get<ti::TranscriptResponse>(closing[0]).channel.alternatives[0].words.empty());
}

TEST(NariLive, BoundsErrorsAndUnreadableFrames) {
  nari::NariLiveAdapter adapter;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(adapter.parse_response(event("transcript.partial", std::to_string(i))).size(), 1u);
  const ti::ErrorResponse bounded{std::nullopt, "Too many pending Nari utterances or invalid item ID", "nari"};
  auto overflow = adapter.parse_response(event("transcript.partial", "65th"));
  ASSERT_EQ(overflow.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(overflow[0]), bounded);
  EXPECT_EQ(adapter.parse_response(event("transcript.partial", "63")).size(), 1u);  // a known item still works
  nari::NariLiveAdapter fresh;
  EXPECT_EQ(std::get<ti::ErrorResponse>(fresh.parse_response(event("transcript.partial", std::string(1025, 'x'))).at(0)),
            bounded);
  EXPECT_EQ(fresh.parse_response(event("transcript.partial", std::string(1024, 'x'))).size(), 1u);

  const std::pair<std::string, std::optional<std::int32_t>> codes[] = {
      {"INVALID_API_KEY", 401}, {"Invalid_Api_Key", std::nullopt}, {"INSUFFICIENT_CREDITS", 402},
      {"UPSTREAM_RATE_LIMITED", 429}, {"FREE_DAILY_LIMIT_EXCEEDED", 429}, {"CONCURRENCY_LIMIT_EXCEEDED", 429},
  };
  for (const auto& [code, number] : codes) {
    auto got = fresh.parse_response(R"({"type":"error","error":{"code":")" + code + R"(","message":"busy"}})");
    EXPECT_EQ(std::get<ti::ErrorResponse>(got.at(0)), (ti::ErrorResponse{number, code + ": busy", "nari"}));
  }
  for (const std::string bad : {R"({"type":"error"})", R"({"type":"error","error":{"code":"X"}})",
                                R"({"type":"transcript.partial","item_id":"z"} x)",
                                R"({"type":"input_audio_buffer.speech_started","item_id":"z","audio_start_ms":12.5})",
                                R"({"type":"x","type":"y"})", R"({"item_id":"z"})", R"({"type":"session.created"})",
                                R"({"type":"transcript.completed","item_id":"z","usage":{}})"}) {
    EXPECT_TRUE(fresh.parse_response(bad).empty()) << bad;
  }
}

}  // namespace

namespace {

// The sending side counts samples while the receiving side reads frames: no count is lost.
TEST(NariLive, AudioAndFramesFromTwoThreadsShareOneState) {
  nari::NariLiveAdapter adapter;
  const auto chunk = std::make_shared<const std::string>(std::string(320, '\0'));  // 160 samples
  std::thread sender([&, copy = adapter] {
    for (int i = 0; i < 2000; ++i) (void)copy.audio_message(chunk);
  });
  for (int i = 0; i < 2000; ++i) {
    (void)adapter.parse_response(R"({"type":"transcript.partial","item_id":"a","transcript":"x"})");
  }
  sender.join();
  const auto last = adapter.parse_response(R"({"type":"transcript.partial","item_id":"a","transcript":"x"})");
  const auto& result = std::get<ti::TranscriptResponse>(last.at(0));
  EXPECT_DOUBLE_EQ(result.start + result.duration, 2000 * 160 / 16000.0);
}

}  // namespace
