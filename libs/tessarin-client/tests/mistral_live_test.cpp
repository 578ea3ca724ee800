#include <gtest/gtest.h>

#include "base/log.hpp"
#include "tessarin-client/adapter/mistral/live.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace m = tessarin_client::mistral;

ti::ListenParams with_model(std::optional<std::string> model) {
  ti::ListenParams p;
  p.model = std::move(model);
  return p;
}

TEST(MistralLive, SocketUrlModelFirstThenTheBasePairs) {
  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::mistral).default_host;
  const std::string def = "wss://" + host + "/v1/audio/transcriptions/realtime";
  struct Case {
    std::string base;
    std::optional<std::string> model;
    std::string url;
  };
  const Case cases[] = {
      {"", std::nullopt, def + "?model=voxtral-mini-transcribe-realtime-2602"},
      {"not a url", "auto", def + "?model=voxtral-mini-transcribe-realtime-2602"},
      {"https://eu.example.com:8443/some/path?tier=a&provider=mistral#f", "cloud",
       "wss://eu.example.com/v1/audio/transcriptions/realtime?model=voxtral-mini-transcribe-realtime-2602&tier=a"
       "&provider=mistral"},
      {"", "voxtral-mini-2602", def + "?model=voxtral-mini-transcribe-realtime-2602"},
      {"", "voxtral-mini-latest", def + "?model=voxtral-mini-transcribe-realtime-2602"},
      {"", "Auto", def + "?model=Auto"},
      {"", "", def + "?model="},
      {"http://127.0.0.1:9/stt?provider=mistral", std::nullopt,
       "ws://127.0.0.1:9/stt/listen?model=voxtral-mini-transcribe-realtime-2602&provider=mistral"},
  };
  m::MistralLiveAdapter adapter;
  for (const auto& c : cases) EXPECT_EQ(adapter.build_ws_url(c.base, with_model(c.model), 1).buffer(), c.url) << c.base;
  EXPECT_EQ(adapter.auth_header(std::string("k")), (tc::HeaderPair{"Authorization", "Bearer k"}));
  EXPECT_FALSE(adapter.auth_header(std::nullopt));
}

TEST(MistralLive, OutgoingFrames) {
  EXPECT_EQ(m::mistral_initial_message(ti::ListenParams{}).payload,
            R"({"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le","sample_rate":16000}}})");
  EXPECT_EQ(m::mistral_audio_message(std::make_shared<const std::string>("\x01\x02\x03")).payload,
            R"({"type":"input_audio.append","audio":"AQID"})");
}

struct Span {
  double start, end;
  bool operator==(const Span&) const = default;
};
struct Shape {
  std::string transcript;
  double start, duration;
  bool speech_final;
  std::vector<Span> words;
  bool operator==(const Shape&) const = default;
};
std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& r : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(r);
    EXPECT_TRUE(t.is_final);
    EXPECT_FALSE(t.from_finalize);
    const auto& a = t.channel.alternatives.at(0);
    Shape s{a.transcript, t.start, t.duration, t.speech_final, {}};
    for (const auto& w : a.words) s.words.push_back({w.start, w.end});
    out.push_back(s);
  }
  return out;
}

TEST(MistralLive, DeltasCountWordsSinceTheSessionAndSegmentsSpreadTheirTime) {
  m::MistralLiveAdapter adapter;
  const auto copy = adapter;  // copies share the counter
  const std::string created = R"({"type":"session.created","session":{"request_id":"r"}})";
  EXPECT_TRUE(adapter.parse_response(created).empty());
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.text.delta","text":" hello there"})")),
            (std::vector<Shape>{{" hello there", 0, 2, false, {{0, 1}, {1, 2}}}}));
  EXPECT_EQ(shapes(copy.parse_response(R"({"type":"transcription.text.delta","text":"you"})")),
            (std::vector<Shape>{{"you", 2, 1, false, {{2, 3}}}}));
  EXPECT_TRUE(adapter.parse_response(R"({"type":"transcription.text.delta","text":"  "})").empty());
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.segment","text":"a b c d","start":1,"end":3.0})")),
            (std::vector<Shape>{{"a b c d", 1, 2, true, {{1, 1.5}, {1.5, 2}, {2, 2.5}, {2.5, 3}}}}));
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.segment","text":" ","start":1,"end":2})")),
            (std::vector<Shape>{{" ", 1, 1, true, {}}}));
  EXPECT_TRUE(adapter.parse_response(R"({"type":"transcription.segment","text":"","start":1,"end":2})").empty());
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.segment","text":"a","start":2,"end":1})")),
            (std::vector<Shape>{{"a", 2, -1, true, {{2, 1}}}}));
  // The segment left the counter alone; a new session restarts it.
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.text.delta","text":"x"})")).at(0).start, 3);
  EXPECT_TRUE(copy.parse_response(created).empty());
  EXPECT_EQ(shapes(adapter.parse_response(R"({"type":"transcription.text.delta","text":"x"})")).at(0).start, 0);
}

std::string field(const base::log::Event& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return base::log::format_value(f.value);
  }
  return "<absent>";
}

TEST(MistralLive, ErrorsNoticesAndUnreadableFrames) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  m::MistralLiveAdapter adapter;
  auto error = adapter.parse_response(R"({"type":"error","error":{"message":"invalid key","code":401}})");
  auto negative = adapter.parse_response(R"({"type":"error","error":{"message":"m","code":-5}})");
  for (const auto* quiet : {R"({"type":"session.updated","session":{}})",
                            R"({"type":"transcription.language","audio_language":"de"})",
                            R"({"type":"transcription.done","model":null})", R"({"type":"something.new","x":1})"}) {
    EXPECT_TRUE(adapter.parse_response(quiet).empty()) << quiet;
  }
  for (const auto* bad : {R"({"text":"a"})", R"({"type":"error","error":{"message":"m"}})",
                          R"({"type":"transcription.segment","text":"a","start":"1","end":2})",
                          R"({"type":"error","error":{"message":"m","code":1.5}})", R"({"type":"x"} x)"}) {
    EXPECT_TRUE(adapter.parse_response(bad).empty()) << bad;
  }
  base::log::set_subscriber(previous);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(error[0]), (ti::ErrorResponse{401, "invalid key", "mistral"}));
  EXPECT_EQ(std::get<ti::ErrorResponse>(negative.at(0)).error_code, -5);
  std::vector<std::string> codes, names;
  int parse_failures = 0;
  for (const auto& e : capture->events()) {
    names.push_back(e.name);
    if (e.name == "provider_request_failed") codes.push_back(field(e, "error.code"));
    if (e.name == "mistral_json_parse_failed") {
      ++parse_failures;
      EXPECT_EQ(field(e, "error.type"), "invalid_provider_payload");
    }
    if (e.name == "mistral_unknown_event") { EXPECT_EQ(field(e, "corvane.payload.size_bytes"), "30"); }
    if (e.name == "mistral_transcription_language") { EXPECT_EQ(field(e, "corvane.stt.language_code"), "de"); }
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"401", "-5"}));
  EXPECT_EQ(parse_failures, 5);
  for (const char* name : {"mistral_session_updated", "mistral_transcription_done", "mistral_unknown_event"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

}  // namespace
