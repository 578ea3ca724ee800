// ElevenLabs' realtime client: its socket URL, frames and the mapping of its messages.
#include "tessarin-client/adapter/elevenlabs/live.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "log_capture.hpp"

namespace {

namespace tc = tessarin_client;
namespace el = tessarin_client::elevenlabs;
namespace ti = tessarin_interface;

ti::ListenParams params(std::optional<std::string> model, std::vector<std::string> languages = {},
                        std::uint32_t rate = 16000) {
  ti::ListenParams p;
  p.model = std::move(model);
  p.sample_rate = rate;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  p.keywords = {"never", "sent"};
  p.num_speakers = 2;
  p.custom_query = std::map<std::string, std::string>{{"not", "sent"}};
  return p;
}

constexpr std::string_view kKeys = "model_id=scribe_v2_realtime&audio_format=pcm_16000&include_timestamps=true"
                                   "&commit_strategy=vad";

TEST(ElevenLabsLiveUrl, BaseRulesModelsAndQueryOrder) {
  const std::string keys(kKeys);
  struct Case {
    std::string base;  // as the request builder passes it: tagged with provider=elevenlabs
    ti::ListenParams params;
    std::string url;
  };
  const Case cases[] = {
      {"", params(std::nullopt), "wss://api.elevenlabs.io/v1/speech-to-text/realtime?" + keys},
      {"not a url", params(std::nullopt), "wss://api.elevenlabs.io/v1/speech-to-text/realtime?" + keys},
      {"https://eu.example.com:8443/base?team=a&provider=elevenlabs", params(std::nullopt),
       "wss://eu.example.com:8443/v1/speech-to-text/realtime?team=a&provider=elevenlabs&" + keys},
      {"http://localhost/proxy?provider=elevenlabs", params(std::nullopt),
       "ws://localhost/proxy/listen?provider=elevenlabs&" + keys},
      {"https://api.corvane.ai/stt?provider=elevenlabs", params("cloud"),
       "wss://api.corvane.ai/stt/listen?provider=elevenlabs&" + keys},
      {"", params("auto"), "wss://api.elevenlabs.io/v1/speech-to-text/realtime?" + keys},
      {"", params("scribe_v2"), "wss://api.elevenlabs.io/v1/speech-to-text/realtime?" + keys},
      {"", params("Scribe_v2"),
       "wss://api.elevenlabs.io/v1/speech-to-text/realtime?model_id=Scribe_v2&audio_format=pcm_16000"
       "&include_timestamps=true&commit_strategy=vad"},
      {"", params("scribe_v2_realtime", {"de", "en"}, 48000),
       "wss://api.elevenlabs.io/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_48000"
       "&include_timestamps=true&commit_strategy=vad&language_code=de"},
      {"", params(std::nullopt, {"en"}), "wss://api.elevenlabs.io/v1/speech-to-text/realtime?" + keys + "&language_code=en"},
  };
  for (const auto& c : cases) EXPECT_EQ(el::elevenlabs_build_ws_url(c.base, c.params).buffer(), c.url) << c.base;
}

TEST(ElevenLabsLiveRequest, KeyHeaderOnlyToTheProviderAndBearerToAProxy) {
  async::Runtime runtime({.threads = 1, .blocking_threads = 1});
  el::ElevenLabsLiveAdapter adapter;
  auto direct = runtime.block_on(
      tc::build_live_request({"https://api.elevenlabs.io", " key ", {{"x-extra", "1"}}}, adapter, params(std::nullopt), 1));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->uri, "wss://api.elevenlabs.io/v1/speech-to-text/realtime?provider=elevenlabs&" + std::string(kKeys));
  EXPECT_EQ(direct->headers, (std::vector<std::pair<std::string, std::string>>{{"xi-api-key", " key "}}));
  auto proxy = runtime.block_on(
      tc::build_live_request({"http://127.0.0.1:9/stt", "key", {{"x-extra", "1"}}}, adapter, params(std::nullopt), 1));
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->uri, "ws://127.0.0.1:9/stt/listen?provider=elevenlabs&" + std::string(kKeys));
  EXPECT_EQ(proxy->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer key"}, {"x-extra", "1"}}));
  EXPECT_FALSE(el::elevenlabs_auth_header(std::nullopt));
}

TEST(ElevenLabsLiveFrames, ChunksAndCommit) {
  EXPECT_EQ(el::elevenlabs_encode_audio_chunk(""), R"({"message_type":"input_audio_chunk","audio_base_64":""})");
  EXPECT_EQ(el::elevenlabs_encode_audio_chunk("abc"), R"({"message_type":"input_audio_chunk","audio_base_64":"YWJj"})");
  EXPECT_EQ(el::elevenlabs_audio_message(std::make_shared<const std::string>(std::string("\xff\x00", 2))),
            ws_client::Message::text(R"({"message_type":"input_audio_chunk","audio_base_64":"/wA="})"));
  EXPECT_EQ(el::elevenlabs_finalize_message(), R"({"message_type":"commit"})");
  EXPECT_EQ(el::elevenlabs_finalize_message().size(), 25u);
}

using ElevenLabsParse = CaptureLog;

TEST_F(ElevenLabsParse, TranscriptsByKind) {
  struct Case {
    std::string frame;
    std::string transcript;
    bool is_final;
    double start, duration;
    std::vector<std::string> words;  // "<word>@<start>-<end>"
  };
  const std::string spaced =
      R"([{"text":"Hello","start":0.10,"end":0.42,"type":"word","speaker_id":"s0"},)"
      R"({"text":" ","start":0.42,"end":0.45,"type":"spacing"},{"text":"?","start":0.45,"end":0.45},)"
      R"({"text":"world","start":0.45,"end":0.90,"type":"word"}])";
  const Case cases[] = {
      {R"({"message_type":"partial_transcript","text":" "})", " ", false, 0, 0, {}},
      {R"({"message_type":"committed_transcript","text":"Done."})", "Done.", true, 0, 0, {}},
      {R"({"message_type":"committed_transcript_with_timestamps","text":"Hello world","words":)" + spaced + "}",
       "Hello world", true, 0.10, 0.80, {"Hello@0.10-0.42", "world@0.45-0.90"}},
      {R"({"message_type":"committed_transcript_with_timestamps","text":"Hi","words":[{"text":" ","type":"spacing"}]})",
       "Hi", true, 0, 0, {}},
      {R"({"message_type":"committed_transcript_with_timestamps","words":[{"text":" ","type":"spacing"}]})", "", true, 0,
       0, {}},
  };
  for (const auto& c : cases) {
    auto results = el::elevenlabs_parse_response(c.frame);
    ASSERT_EQ(results.size(), 1u) << c.frame;
    const auto& r = std::get<ti::TranscriptResponse>(results[0]);
    EXPECT_EQ(r.is_final, c.is_final) << c.frame;
    EXPECT_EQ(r.speech_final, c.is_final) << c.frame;
    EXPECT_FALSE(r.from_finalize);
    EXPECT_DOUBLE_EQ(r.start, c.start) << c.frame;
    EXPECT_NEAR(r.duration, c.duration, 1e-12) << c.frame;
    EXPECT_EQ(r.channel_index, (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(r.channel.alternatives.size(), 1u);
    const auto& alt = r.channel.alternatives[0];
    EXPECT_EQ(alt.transcript, c.transcript);
    EXPECT_EQ(alt.confidence, 1.0);
    EXPECT_TRUE(alt.languages.empty());
    std::vector<std::string> words;
    for (const auto& w : alt.words) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s@%.2f-%.2f", w.word.c_str(), w.start, w.end);
      words.push_back(buf);
      EXPECT_EQ(w.punctuated_word, w.word);
      EXPECT_EQ(w.confidence, 1.0);
      EXPECT_FALSE(w.speaker);
      EXPECT_FALSE(w.language);
    }
    EXPECT_EQ(words, c.words) << c.frame;
    EXPECT_EQ(r.metadata.request_id.size(), 36u);
  }
  // Two results never share their request id.
  EXPECT_NE(std::get<ti::TranscriptResponse>(el::elevenlabs_parse_response(cases[0].frame).at(0)).metadata.request_id,
            std::get<ti::TranscriptResponse>(el::elevenlabs_parse_response(cases[0].frame).at(0)).metadata.request_id);
}

TEST_F(ElevenLabsParse, QuietKindsErrorsAndUnreadableFrames) {
  for (auto quiet : {R"({"message_type":"partial_transcript","text":""})", R"({"message_type":"committed_transcript"})",
                     R"({"message_type":"committed_transcript_with_timestamps","text":"","words":[]})",
                     R"({"session_id":"s","message_type":"session_started","config":{"a":1}})"}) {
    EXPECT_TRUE(el::elevenlabs_parse_response(quiet).empty()) << quiet;
  }
  EXPECT_EQ(count("elevenlabs_session_started"), 1u);

  const std::pair<std::string, std::string> errors[] = {
      {R"({"message_type":"error"})", ": "},
      {R"({"message_type":"error","type":"auth_error","message":"bad key","extra":1})", "auth_error: bad key"},
  };
  for (const auto& [frame, text] : errors) {
    auto results = el::elevenlabs_parse_response(frame);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<ti::ErrorResponse>(results[0]), (ti::ErrorResponse{std::nullopt, text, "elevenlabs"}));
  }
  EXPECT_TRUE(el::elevenlabs_parse_response(R"({"message_type":"auth_error","message":"x"})").empty());
  ASSERT_EQ(count("elevenlabs_unknown_message"), 1u);

  const std::string unreadable[] = {"{}", "[]", "not json", R"({"message_type":"error"} x)", R"({"message_type":7})",
                                    R"({"message_type":"error","type":"a","type":"b"})",
                                    R"({"message_type":"partial_transcript","text":5})"};
  for (const auto& frame : unreadable) EXPECT_TRUE(el::elevenlabs_parse_response(frame).empty()) << frame;
  std::vector<std::uint64_t> sizes;
  for (const auto& e : capture_->events()) {
    if (e.name != "elevenlabs_json_parse_failed") continue;
    EXPECT_EQ(e.level, base::log::Level::warn);
    EXPECT_EQ(std::get<std::string>(e.fields.at(0).value), "invalid_provider_payload");
    sizes.push_back(std::get<std::uint64_t>(e.fields.at(1).value));
  }
  std::vector<std::uint64_t> expected;
  for (const auto& frame : unreadable) expected.push_back(frame.size());
  EXPECT_EQ(sizes, expected);
}

}  // namespace
