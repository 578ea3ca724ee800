#include <gtest/gtest.h>

#include <limits>

#include "base/log.hpp"
#include "tessarin-client/adapter/google_generative_ai/live.hpp"
#include "tessarin-client/provider_values.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace g = tessarin_client::google_generative_ai;

ti::ListenParams params(std::optional<std::string> model, std::vector<std::string> languages = {},
                        std::vector<std::string> keywords = {}) {
  ti::ListenParams p;
  p.model = std::move(model);
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  p.keywords = std::move(keywords);
  return p;
}

std::string field(const base::log::Event& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return base::log::format_value(f.value);
  }
  return "<absent>";
}

TEST(ProviderValues, OffsetsSpeakerNumbersAndLanguageCodes) {
  const std::pair<const char*, double> offsets[] = {
      {"2", 2.0},        {"1.5", 1.5},      {R"("1.250s")", 1.25}, {R"("3")", 3.0},
      {R"("x")", 0.0},   {R"("1.5ss")", 0}, {R"(" 1s")", 0},        {R"({"seconds":2,"nanos":500000000})", 2.5},
      {R"({"nanos":5e8})", 0.5}, {R"({"seconds":"2"})", 0}, {"null", 0}, {"true", 0}, {"[1]", 0}, {R"("inf")", 0},
  };
  for (const auto& [text, seconds] : offsets) {
    EXPECT_DOUBLE_EQ(tc::parse_offset_seconds(nlohmann::json::parse(text)), seconds) << text;
  }
  const std::pair<const char*, std::optional<std::uint64_t>> labels[] = {
      {"speaker_1", 1},  {"Speaker 12", 12}, {"spk3b7", 3},          {"none", std::nullopt},
      {"0", 0},          {"", std::nullopt}, {"s18446744073709551615", 18446744073709551615ull},
      {"s18446744073709551616", std::nullopt},
  };
  for (const auto& [label, number] : labels) EXPECT_EQ(tc::parse_speaker_number(label), number) << label;
  EXPECT_EQ(tc::span_seconds(1.5, 3.5), 2.0);
  EXPECT_EQ(tc::span_seconds(-1e308, 1e308), std::numeric_limits<double>::max());
  EXPECT_EQ(tc::span_seconds(1e308, -1e308), std::numeric_limits<double>::lowest());
  EXPECT_EQ(tc::requested_language_codes(params(std::nullopt, {"en", "zh-Hant-TW", "en"}).languages),
            (std::vector<std::string>{"en", "zh-Hant-TW", "en"}));
}

// The URL entries are tested with the endpoints; the header goes also for an empty key.
TEST(GeminiLive, AuthHeader) {
  g::GeminiLiveAdapter adapter;
  EXPECT_EQ(adapter.auth_header(std::string()), (tc::HeaderPair{"x-goog-api-key", ""}));
  EXPECT_FALSE(adapter.auth_header(std::nullopt));
}

TEST(GeminiLive, SetupAndAudioFrames) {
  EXPECT_EQ(g::google_generative_ai_initial_message(params(std::nullopt)).payload,
            R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{},)"
            R"("model":"models/gemini-3.5-transcribe-live"}})");
  EXPECT_EQ(g::google_generative_ai_initial_message(params("x", {"en", "de-AT"}, {"Brevanto", ""})).payload,
            R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":)"
            R"({"customVocabulary":["Brevanto",""],"languageCodes":["en","de-AT"]},)"
            R"("model":"models/gemini-3.5-transcribe-live"}})");
  const std::pair<std::optional<std::string>, std::string> models[] = {
      {std::nullopt, "models/gemini-3.5-transcribe-live"},
      {"auto", "models/gemini-3.5-transcribe-live"},
      {"cloud", "models/gemini-3.5-transcribe-live"},
      {"gemini-3.5-transcribe", "models/gemini-3.5-transcribe-live"},
      {"g-transcribe-live-2", "models/g-transcribe-live-2"},
      {"models/g-transcribe-live-2", "models/g-transcribe-live-2"},
      {"models/models/g-transcribe-live-2", "models/g-transcribe-live-2"},
  };
  for (const auto& [model, expected] : models) {
    const auto frame = nlohmann::json::parse(g::google_generative_ai_initial_message(params(model)).payload);
    EXPECT_EQ(frame["setup"]["model"], expected) << model.value_or("none");
  }
  EXPECT_EQ(g::google_generative_ai_audio_message(std::make_shared<const std::string>("\x01\x02\x03")).payload,
            R"({"realtimeInput":{"audio":{"data":"AQID","mimeType":"audio/pcm;rate=16000"}}})");
  EXPECT_EQ(g::google_generative_ai_audio_message(std::make_shared<const std::string>()).payload,
            R"({"realtimeInput":{"audio":{"data":"","mimeType":"audio/pcm;rate=16000"}}})");
}

struct Shape {
  std::string transcript;
  double start, duration;
  bool is_final, from_finalize;
  std::vector<std::string> words;
  std::optional<std::int32_t> speaker;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& r : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(r);
    const auto& a = t.channel.alternatives.at(0);
    Shape s{a.transcript, t.start, t.duration, t.is_final, t.from_finalize, {}, std::nullopt};
    EXPECT_EQ(t.is_final, t.speech_final);
    EXPECT_EQ(t.channel_index, (std::vector<std::int32_t>{0, 1}));
    for (const auto& w : a.words) {
      s.words.push_back(w.word);
      s.speaker = w.speaker;
      EXPECT_EQ(w.start, t.start);
    }
    out.push_back(s);
  }
  return out;
}

TEST(GeminiLive, TranscriptionsBecomeResults) {
  const std::string body =
      R"("text":"  hello  world ","speakerLabel":"spk_2","startOffset":"1.5s","endOffset":{"seconds":3,"nanos":500000000})";
  struct Case {
    const char* name;
    std::string frame;
    std::vector<Shape> expected;
  };
  const Case cases[] = {
      {"final", R"({"serverContent":{"inputTranscription":{)" + body + "}}}",
       {{"hello  world", 1.5, 2.0, true, false, {"hello", "world"}, 2}}},
      {"finished final", R"({"serverContent":{"inputTranscription":{)" + body + R"(,"finished":true}}})",
       {{"hello  world", 1.5, 2.0, true, true, {"hello", "world"}, 2}}},
      {"interim ignores finished", R"({"server_content":{"interim_input_transcription":{)" + body + R"(,"finished":true}}})",
       {{"hello  world", 1.5, 2.0, false, false, {"hello", "world"}, 2}}},
      {"empty final lets the interim through",
       R"({"serverContent":{"inputTranscription":{"text":" "},"interimInputTranscription":{"text":"a"}}})",
       {{"a", 0, 0, false, false, {"a"}, std::nullopt}}},
      {"final wins", R"({"serverContent":{"inputTranscription":{"text":"f"},"interimInputTranscription":{"text":"i"}}})",
       {{"f", 0, 0, true, false, {"f"}, std::nullopt}}},
      {"end before start", R"({"serverContent":{"inputTranscription":{"text":"a","startOffset":2,"endOffset":1}}})",
       {{"a", 2, 0, true, false, {"a"}, std::nullopt}}},  // the words keep 2 to 1
      {"offsets too far apart for their span", R"({"serverContent":{"inputTranscription":{"text":"a","startOffset":-1e308,"endOffset":1e308}}})",
       {{"a", -1e308, std::numeric_limits<double>::max(), true, false, {"a"}, std::nullopt}}},
      {"first spelling wins even when unusable",
       R"({"serverContent":{"inputTranscription":{"text":"a","speakerLabel":3,"speaker_label":"s4"}}})",
       {{"a", 0, 0, true, false, {"a"}, std::nullopt}}},
      {"speaker beyond 32 bits", R"({"serverContent":{"inputTranscription":{"text":"a","speakerLabel":"s2147483648"}}})",
       {{"a", 0, 0, true, false, {"a"}, std::nullopt}}},
      {"no transcription", R"({"serverContent":{"modelTurn":{"parts":[{"text":"answer"}]}}})", {}},
      {"not an object", R"({"serverContent":[1]})", {}},
      {"nothing", R"({"setupComplete":{}})", {}},
      {"error code without message", R"({"error":{"code":3}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shapes(g::google_generative_ai_parse_response(c.frame)), c.expected) << c.name;
}

TEST(GeminiLive, ErrorsAndUnreadableFrames) {
  const std::pair<const char*, ti::ErrorResponse> errors[] = {
      {R"({"error":{"code":429,"message":"quota"}})", {429, "quota", "google_generative_ai"}},
      {R"({"error":{"code":"429","message":"quota"}})", {std::nullopt, "quota", "google_generative_ai"}},
      {R"({"error":{"code":4294967296,"message":"m"}})", {std::nullopt, "m", "google_generative_ai"}},
      {R"({"error":{"code":-2147483648,"message":"m"}})", {-2147483648, "m", "google_generative_ai"}},
      {R"({"error":{"code":1.5,"message":"m"}})", {std::nullopt, "m", "google_generative_ai"}},
  };
  for (const auto& [frame, expected] : errors) {
    auto got = g::google_generative_ai_parse_response(frame);
    ASSERT_EQ(got.size(), 1u) << frame;
    EXPECT_EQ(std::get<ti::ErrorResponse>(got[0]), expected) << frame;
  }
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  EXPECT_TRUE(g::google_generative_ai_parse_response("not json").empty());
  base::log::set_subscriber(previous);
  ASSERT_EQ(capture->events().size(), 1u);
  const auto event = capture->events()[0];
  EXPECT_EQ(event.name, "google_generative_ai_json_parse_failed");
  EXPECT_EQ(event.level, base::log::Level::warn);
  EXPECT_EQ(field(event, "corvane.payload.size_bytes"), "8");
  EXPECT_EQ(field(event, "error.type"), "invalid_provider_payload");
}

}  // namespace
