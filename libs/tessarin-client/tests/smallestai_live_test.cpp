#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "tessarin-client/adapter/smallestai/live.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace sm = tessarin_client::smallestai;

ti::ListenParams params(std::vector<std::string> languages = {}, std::vector<std::string> keywords = {},
                        std::uint32_t rate = 16000) {
  ti::ListenParams p;
  p.sample_rate = rate;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  p.keywords = std::move(keywords);
  return p;
}

TEST(SmallestLive, SocketUrls) {
  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::smallestai).default_host;
  const std::string settings = "model=pulse&language=en&encoding=linear16&sample_rate=16000&word_timestamps=true&diarize=true";
  const std::pair<std::string, std::string> urls[] = {
      {"", "wss://" + host + "/waves/v1/stt/live?" + settings},
      {"not a url", "wss://" + host + "/waves/v1/stt/live?" + settings},
      {tc::add_proxy_provider("https://stt.example.com/some/path?x=1#f", "smallestai"),
       "wss://stt.example.com/waves/v1/stt/live?x=1&provider=smallestai&" + settings},
      {tc::add_proxy_provider("https://stt.example.com:8443?provider=other&y=a+b", "smallestai"),
       "wss://stt.example.com:8443/waves/v1/stt/live?y=a+b&provider=smallestai&" + settings},
      {tc::add_proxy_provider("http://localhost:8080", "smallestai"),
       "ws://localhost:8080/listen?provider=smallestai&" + settings},
      {tc::add_proxy_provider("https://127.0.0.1:9/stt?x=1", "smallestai"),
       "ws://127.0.0.1:9/stt/listen?x=1&provider=smallestai&" + settings},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(sm::smallestai_build_ws_url(base, params()).buffer(), url) << base;

  auto query = [](const ti::ListenParams& p) {
    const std::string url(sm::smallestai_build_ws_url("", p).buffer());
    return url.substr(url.find('?') + 1);
  };
  const std::pair<std::vector<std::string>, std::string> languages[] = {
      {{}, "en"},          {{"en-US", "en-GB"}, "en"},  {{"de-DE", "en-US"}, "de"},       {{"de", "fr"}, "en"},
      {{"hi", "mr"}, "north_indic"}, {{"zh", "ja", "en"}, "multi-asian"}, {{"ta", "kn"}, "multi-south-indic"},
      {{"sv"}, "en"},      {{"or"}, "or"},
  };
  for (const auto& [tags, language] : languages) {
    EXPECT_NE(query(params(tags)).find("&language=" + language + "&"), std::string::npos) << language;
  }
  EXPECT_EQ(query(params({}, {" alpha ", "", "a,b", "k:v", "beta gamma"}, 48000)),
            "model=pulse&language=en&encoding=linear16&sample_rate=48000&word_timestamps=true&diarize=true"
            "&keywords=alpha%2Cbeta+gamma");
  EXPECT_EQ(query(params({}, {"", ","})).find("keywords"), std::string::npos);

  sm::SmallestLiveAdapter adapter;
  EXPECT_EQ(adapter.auth_header(std::string("k")), (tc::HeaderPair{"Authorization", "Bearer k"}));
  EXPECT_FALSE(adapter.auth_header(std::nullopt));
  EXPECT_EQ(sm::smallestai_finalize_message(), R"({"type":"finalize"})");
}

struct Shape {
  std::string transcript;
  double start, duration;
  bool is_final, speech_final, from_finalize;
  std::size_t words;
  std::vector<std::string> languages;
  bool operator==(const Shape&) const = default;
};
std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& r : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(r);
    auto again = json::from_text<ti::StreamResponse>(json::to_text(r));  // every result writes and reads back
    EXPECT_TRUE(again && *again == r);
    EXPECT_EQ(t.channel_index, (std::vector<std::int32_t>{0, 1}));
    const auto& a = t.channel.alternatives.at(0);
    EXPECT_EQ(a.confidence, 1.0);
    out.push_back({a.transcript, t.start, t.duration, t.is_final, t.speech_final, t.from_finalize, a.words.size(),
                   a.languages});
  }
  return out;
}

class SmallestLiveParse : public CaptureLog {};

TEST_F(SmallestLiveParse, FramesBecomeResults) {
  using S = std::vector<Shape>;
  const std::pair<const char*, S> cases[] = {
      {R"({"transcript":"","words":[],"utterances":[]})", {}},
      {R"({"transcript":""})", {}},
      {R"({"is_final":true,"is_last":true,"from_finalize":true})", {}},
      {R"({"transcription":"only"})", {{"only", 0, 0, false, false, false, 0, {}}}},
      {R"({"transcript":"","transcription":"other"})", {}},
      {R"({"transcript":"","transcription":"other","utterances":[[1,3]]})", {{"", 1, 2, false, false, false, 0, {}}}},
      {R"({"transcript":" a ","is_last":true})", {{" a ", 0, 0, true, true, true, 0, {}}}},
      {R"({"transcript":"a","from_finalize":true})", {{"a", 0, 0, false, false, true, 0, {}}}},
      {R"({"transcript":"a","is_final":true})", {{"a", 0, 0, true, true, false, 0, {}}}},
      {R"({"transcript":"a b","words":[{"start":1,"end":1.5},{"start":1.5,"end":2.5}],"utterances":[[0,9]]})",
       {{"a b", 1, 1.5, false, false, false, 2, {}}}},
      {R"({"words":[{"start":3,"end":4},{"start":1,"end":2}]})", {{"", 3, -1, false, false, false, 2, {}}}},
      // The span of two finite times can overflow: it is held at the largest finite value.
      {R"({"words":[{"start":-1e308,"end":1e308}]})", {{"", -1e308, 1.7976931348623157e308, false, false, false, 1, {}}}},
      {R"({"utterances":[[1e308,-1e308]]})", {{"", 1e308, -1.7976931348623157e308, false, false, false, 0, {}}}},
      {R"({"transcript":"a","languages":["de","en"],"language":"fr"})", {{"a", 0, 0, false, false, false, 0, {"de", "en"}}}},
      {R"({"transcript":"a","languages":[],"language":"fr"})", {{"a", 0, 0, false, false, false, 0, {"fr"}}}},
      {R"({"transcript":"a","language":null})", {{"a", 0, 0, false, false, false, 0, {}}}},
  };
  for (const auto& [frame, expected] : cases) EXPECT_EQ(shapes(sm::smallestai_parse_response(frame)), expected) << frame;
  EXPECT_TRUE(capture_->events().empty());
}

TEST_F(SmallestLiveParse, ErrorsAndUnreadableFrames) {
  const std::pair<const char*, std::string> errors[] = {
      {R"({"status":"failed"})", "provider error"},
      {R"({"type":"error","detail":"d"})", "d"},
      {R"({"error":{"code":"401","message":"bad key"}})", "401: bad key"},
      {R"({"error":"boom","transcript":"words","is_final":true})", "boom"},
      {R"({"error":""})", ""},
  };
  for (const auto& [frame, text] : errors) {
    auto got = sm::smallestai_parse_response(frame);
    ASSERT_EQ(got.size(), 1u) << frame;
    EXPECT_EQ(std::get<ti::ErrorResponse>(got[0]), (ti::ErrorResponse{std::nullopt, text, "smallestai"})) << frame;
  }
  EXPECT_TRUE(capture_->events().empty());  // errors are results, not reports

  for (const char* frame : {R"({"error":{"code":401,"message":"secret words"}})", R"({"is_final":null})", "{"}) {
    EXPECT_TRUE(sm::smallestai_parse_response(frame).empty()) << frame;
  }
  const auto events = capture_->events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "smallestai_json_parse_failed");
    EXPECT_EQ(event.level, base::log::Level::warn);
    for (const auto& f : event.fields) {
      EXPECT_EQ(base::log::format_value(f.value).find("secret"), std::string::npos);
    }
  }
  std::vector<std::string> sizes;
  for (const auto& f : events[0].fields) {
    if (f.name == "corvane.payload.size_bytes") sizes.push_back(base::log::format_value(f.value));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"47"}));
}

}  // namespace
