#include <gtest/gtest.h>

#include "base/log.hpp"
#include "tessarin-client/adapter/meta/live.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace meta = tessarin_client::meta;

ti::ListenParams params(std::uint32_t rate, std::vector<std::string> languages = {}, std::vector<std::string> keywords = {}) {
  ti::ListenParams p;
  p.sample_rate = rate;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  p.keywords = std::move(keywords);
  return p;
}

TEST(MetaLive, ConfigurationFrameAndUrl) {
  const std::string fixed = R"("model":"muse-voice-transcribe-1.0","mode":"DIARIZATION","partialMode":"CUMULATIVE",)"
                            R"("emitAudioProgress":false)";
  EXPECT_EQ(meta::meta_initial_message(std::nullopt, params(16000)).payload,
            R"({"authorization":{"accessToken":"Bearer "},"audioEncoding":"PCM_16KHZ",)" + fixed + "}");
  EXPECT_EQ(meta::meta_initial_message("k", params(24000, {"en-US", "en-GB", "fr", "xh"}, {"Brevanto", "Q3"})).payload,
            R"({"authorization":{"accessToken":"Bearer k"},"audioEncoding":"PCM_24KHZ",)" + fixed +
                R"(,"languageBias":["English","French"],"keywords":["Brevanto","Q3"]})");
  for (std::uint32_t rate : {8000u, 48000u}) {
    EXPECT_NE(meta::meta_initial_message("k", params(rate, {"xh"})).payload.find(R"("PCM_16KHZ","model")"),
              std::string::npos);
  }
  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::meta).default_host;
  meta::MetaLiveAdapter adapter;
  const std::pair<std::string, std::string> urls[] = {
      {"", "wss://" + host + "/v1/asr/realtime"},
      {"meta", "wss://" + host + "/v1/asr/realtime"},
      {"http://meta.example.com/custom?x=1&provider=meta", "wss://meta.example.com/v1/asr/realtime?x=1&provider=meta"},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(adapter.build_ws_url(base, {}, 1).buffer(), url) << base;
  EXPECT_FALSE(adapter.auth_header(std::string("k")));  // the key travels in the configuration
}

TEST(MetaLive, TimedWordsSpreadTheSpan) {
  using W = meta::TimedWord;
  EXPECT_EQ(meta::meta_timed_words("  a  b ", 1.0, 2.0), (std::vector<W>{{"a", 1.0, 1.5}, {"b", 1.5, 2.0}}));
  EXPECT_EQ(meta::meta_timed_words("a b", 3.0, 1.0), (std::vector<W>{{"a", 3.0, 3.0}, {"b", 3.0, 3.0}}));
  EXPECT_TRUE(meta::meta_timed_words(" \t", 1, 2).empty());
  const auto three = meta::meta_timed_words("a b c", 1.0, 1.6);
  EXPECT_DOUBLE_EQ(three[1].start, 1.2);
  EXPECT_EQ(three[2].end, 1.6);  // the last word ends exactly at the end
  const auto results = meta::meta_transcript_results(" a  b", 1000, 1600, 2, true);
  const auto& r = std::get<ti::TranscriptResponse>(results.at(0));
  EXPECT_EQ(r.channel.alternatives[0].transcript, "a  b");
  EXPECT_DOUBLE_EQ(r.duration, 0.6);
  EXPECT_EQ(r.channel.alternatives[0].words.at(1).speaker, 2);
  EXPECT_TRUE(meta::meta_transcript_results("  ", 0, 1, std::nullopt, true).empty());
}

struct Word {
  std::string text;
  double start, end;
  std::optional<std::int32_t> speaker;
  bool operator==(const Word&) const = default;
};
struct Shape {
  bool is_final;
  std::vector<Word> words;
  bool operator==(const Shape&) const = default;
};
std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& response : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(response);
    Shape s{t.is_final, {}};
    for (const auto& w : t.channel.alternatives.at(0).words) s.words.push_back({w.word, w.start, w.end, w.speaker});
    out.push_back(s);
  }
  return out;
}
using Shapes = std::vector<Shape>;

TEST(MetaLive, TurnsAndSpeakersTimeTheWords) {
  meta::MetaLiveAdapter adapter;
  auto parse = [&](const std::string& frame) { return shapes(adapter.parse_response(frame)); };
  EXPECT_EQ(parse(R"({"type":"transcript","transcript":"early","audioProcessedMs":1500})"),
            (Shapes{{false, {{"early", 1.5, 1.5, std::nullopt}}}}));
  EXPECT_EQ(parse(R"({"type":"speechStart","turnId":7,"audioProcessedMs":1000})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"speaker","label":"B"})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"transcript","transcript":"hi there","audioProcessedMs":2000})"),
            (Shapes{{false, {{"hi", 1.0, 1.5, 0}, {"there", 1.5, 2.0, 0}}}}));
  EXPECT_EQ(parse(R"({"type":"speechEnd","turnId":"7","audioProcessedMs":3000})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"speaker","label":"A"})"), Shapes{});  // the open turn takes speaker 1
  EXPECT_EQ(parse(R"({"type":"speechComplete","turnId":"7","transcript":"hi there","audioProcessedMs":3500})"),
            (Shapes{{true, {{"hi", 1.0, 2.0, 1}, {"there", 2.0, 3.0, 1}}}}));
  EXPECT_EQ(parse(R"({"type":"speaker","label":"B"})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"speechComplete","turnId":"9","transcript":"x y","audioProcessedMs":4000})"),
            (Shapes{{true, {{"x", 4.0, 4.0, 0}, {"y", 4.0, 4.0, 0}}}}));
  // The current turn stays set after its completion, but is no longer open.
  EXPECT_EQ(parse(R"({"type":"transcript","transcript":"z","audioProcessedMs":5000})"),
            (Shapes{{false, {{"z", 5.0, 5.0, 0}}}}));
  EXPECT_EQ(parse(R"({"type":"speechStart","turnId":null,"audioProcessedMs":6000})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"speechComplete","turnId":"null","transcript":" ","audioProcessedMs":7000})"), Shapes{});
  EXPECT_EQ(parse(R"({"type":"speechComplete","turnId":null,"transcript":"n","audioProcessedMs":8000})"),
            (Shapes{{true, {{"n", 8.0, 8.0, 0}}}}));  // the blank completion removed the turn
}

TEST(MetaLive, AtMost64OpenTurnsTheEarliestStartedDropped) {
  meta::MetaLiveAdapter adapter;
  auto start = [&](int turn, int ms) {
    adapter.parse_response(R"({"type":"speechStart","turnId":)" + std::to_string(turn) +
                           R"(,"audioProcessedMs":)" + std::to_string(ms) + "}");
  };
  auto complete_start = [&](int turn) {
    auto got = adapter.parse_response(R"({"type":"speechComplete","turnId":)" + std::to_string(turn) +
                                      R"(,"transcript":"w","audioProcessedMs":99000})");
    return std::get<ti::TranscriptResponse>(got.at(0)).start;
  };
  for (int i = 0; i < 64; ++i) start(i, i * 10);
  start(0, 5000);  // restarting turn 0 makes turn 1 the earliest
  start(64, 640);  // the 65th
  EXPECT_EQ(complete_start(1), 99.0);  // dropped: completes at its own time
  EXPECT_EQ(complete_start(0), 5.0);
  EXPECT_EQ(complete_start(2), 0.02);
  EXPECT_EQ(complete_start(64), 0.64);
}

TEST(MetaLive, ErrorsAndUnreadableFrames) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  meta::MetaLiveAdapter adapter;
  auto error = adapter.parse_response(R"({"type":"error","message":"quota exceeded"})");
  EXPECT_TRUE(adapter.parse_response(R"({"type":"keepalive","x":[1]})").empty());
  EXPECT_TRUE(adapter.parse_response(R"({"type":"transcript","transcript":"a"})").empty());
  EXPECT_TRUE(adapter.parse_response(R"({"type":"transcript","transcript":"a","audioProcessedMs":-1})").empty());
  base::log::set_subscriber(previous);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(error[0]), (ti::ErrorResponse{std::nullopt, "quota exceeded", "meta"}));
  std::vector<std::string> names;
  for (const auto& e : capture->events()) names.push_back(e.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "meta_untyped_frame"), 2);
  EXPECT_EQ(names.size(), 3u);  // the report of the error, two untyped frames, nothing for the unknown type
}

}  // namespace
