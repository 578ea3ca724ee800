#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/google_generative_ai/batch.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace g = tessarin_client::google_generative_ai;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(GeminiBatch, ModelUrlAndConfiguration) {
  const std::pair<std::optional<std::string>, std::string> models[] = {
      {std::nullopt, "gemini-3.5-transcribe"}, {"", "gemini-3.5-transcribe"}, {"auto", "gemini-3.5-transcribe"},
      {"cloud", "gemini-3.5-transcribe"},      {"AUTO", "AUTO"},             {"models/g-x", "g-x"},
      {"gemini-3.5-transcribe-live", "gemini-3.5-transcribe"}, {"models/a-transcribe-live", "gemini-3.5-transcribe"},
      {"models/", ""},
  };
  for (const auto& [model, id] : models) EXPECT_EQ(g::google_generative_ai_batch_model(model), id) << model.value_or("-");

  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::google_generative_ai).default_host;
  const std::pair<std::string, std::string> urls[] = {
      {"", "https://" + host + "/v1beta/interactions"},
      {"https://g.example.com/v1beta//?provider=google_generative_ai", "https://g.example.com/v1beta/interactions"},
      {"https://g.example.com/x/interactions//", "https://g.example.com/x/interactions//"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/interactions"},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(g::google_generative_ai_batch_url(base).value(), url) << base;
  // A base that is no URL fails with the URL parser's own reason.
  const std::pair<std::string, std::string> refused[] = {
      {"no url", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://g.example.com/%zz", "invalid percent-encoding"},
  };
  for (const auto& [base, reason] : refused)
    EXPECT_EQ(g::google_generative_ai_batch_url(base).error().to_string(), "audio processing error: invalid api_base: " + reason)
        << base;

  ti::ListenParams params;
  EXPECT_EQ(g::google_generative_ai_transcription_config(params).dump(),
            R"({"mode":{"diarization_mode":"speaker","timestamp_granularities":["word"],"type":"verbatim"}})");
  params.languages = {*ti::parse_language("en"), *ti::parse_language("de-AT")};
  EXPECT_EQ(g::google_generative_ai_transcription_config(params)["language_codes"], nlohmann::json({"en", "de-AT"}));
}

struct Word {
  std::string text;
  double start, end;
  std::optional<std::uint64_t> speaker;
  bool operator==(const Word&) const = default;
};
struct Shape {
  std::string transcript;
  std::vector<Word> words;
  bool operator==(const Shape&) const = default;
};
Shape shape(const ti::BatchResponse& response) {
  EXPECT_EQ(response.metadata, (nlohmann::json{{"provider", "google_generative_ai"}}));
  const auto& alternative = response.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.confidence, 1.0);
  Shape s{alternative.transcript, {}};
  for (const auto& w : alternative.words) {
    EXPECT_EQ(w.punctuated_word, w.word);
    EXPECT_EQ(w.channel, 0);
    s.words.push_back({w.word, w.start, w.end, w.speaker});
  }
  return s;
}

TEST(GeminiBatch, TheAnswerWalk) {
  struct Case {
    const char* name;
    std::string body;
    Shape expected;
  };
  const Case cases[] = {
      {"empty object", "{}", {"", {}}},
      {"array", "[1]", {"", {}}},
      {"part texts without annotations",
       R"({"steps":[{"content":[{"text":"  hello "},{"text":"world","audioTranscription":{"speakerLabel":"speaker_2"}}]}]})",
       {"hello world", {{"hello", 0, 0, std::nullopt}, {"world", 0, 0, 2}}}},
      {"annotations replace the part's word",
       R"({"outputs":[{"content":[{"text":"hi there","annotations":[
           {"type":"word_info","word":"hi","startOffset":"1.5s","speaker":"spk1"},
           {"type":"word_info","text":"there","start_offset":{"seconds":2,"nanos":500000000},"end_offset":3,
            "speaker":2,"speakerLabel":"s9"},
           {"type":"WORD_INFO","text":"x"},{"type":"word_info","text":""},"noise"]}]}]})",
       {"hi there", {{"hi", 1.5, 1.5, 1}, {"there", 2.5, 3, std::nullopt}}}},
      {"no counting annotation gives the part's word",
       R"({"outputs":[{"content":[{"text":"a b","annotations":[{"type":"word_info","text":""}]}]}]})",
       {"a b", {{"a b", 0, 0, std::nullopt}}}},
      {"steps before outputs, candidates ignored",
       R"({"outputs":[{"text":"second"}],"steps":[{"type":"thought"},{"text":"first"},{"content":[],"text":"no"},{"x":1}],
           "candidates":[{"content":{"parts":[{"text":"never"}]}}]})",
       {"first second", {{"first", 0, 0, std::nullopt}, {"second", 0, 0, std::nullopt}}}},
      {"candidates when nothing else", R"({"candidates":[{"content":{"parts":[{"text":"c"},7]}}]})",
       {"c", {{"c", 0, 0, std::nullopt}}}},
      {"unreadable offset", R"({"steps":[{"content":[{"text":"w","annotations":[{"type":"word_info","text":"w","start_offset":"soon","end_offset":"1"}]}]}]})",
       {"w", {{"w", 0, 1, std::nullopt}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(g::google_generative_ai_parse_batch_response(nlohmann::json::parse(c.body))), c.expected) << c.name;
  }
}

class GeminiFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, std::filesystem::path file, std::string key = "k", ti::ListenParams params = {}) {
    return runtime_.block_on(
        g::google_generative_ai_batch_transcribe(std::move(base), std::move(key), std::move(params), std::move(file)));
  }
  std::filesystem::path sparse(const std::string& name, std::uintmax_t size) {
    auto path = dir_.write_file(name, "");
    std::filesystem::resize_file(path, size);
    return path;
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(GeminiFile, PostsTheInlineAudioAndRefusesBeyond20MiB) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"outputs":[{"text":"ok"}]})"};
  });
  const auto small = dir_.write_file("clip.M4A", "\x01\x02\x03");
  ti::ListenParams params;
  params.model = "models/custom";
  params.languages = {*ti::parse_language("fr")};
  auto result = transcribe(server.url("/v1beta?provider=x"), small, "", params);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "ok");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1beta/interactions");
  EXPECT_EQ(request.header("x-goog-api-key"), "");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body,
            R"({"generation_config":{"transcription_config":{"language_codes":["fr"],"mode":{"diarization_mode":)"
            R"("speaker","timestamp_granularities":["word"],"type":"verbatim"}}},"input":[{"data":"AQID",)"
            R"("mime_type":"application/octet-stream","type":"audio"}],"model":"custom"})");

  const auto at_limit = sparse("at.wav", g::kInlineAudioLimit);
  ASSERT_TRUE(transcribe(server.url(), at_limit));
  const auto body = nlohmann::json::parse(server.requests().at(1).body);
  EXPECT_EQ(body["input"][0]["mime_type"], "audio/wav");
  EXPECT_EQ(body["input"][0]["data"].get_ref<const std::string&>().size(), (g::kInlineAudioLimit + 2) / 3 * 4);

  const auto beyond = sparse("beyond.wav", g::kInlineAudioLimit + 1);
  auto refused = transcribe(server.url(), beyond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio processing error: " + std::string(g::kInlineAudioRefusal));
  EXPECT_EQ(server.requests().size(), 2u);

  auto missing = transcribe("not a url", dir_.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, tc::SttClientError::Kind::AudioProcessing);
  EXPECT_EQ(missing.error().message.find("api_base"), std::string::npos);
}

TEST_F(GeminiFile, FailuresOfTheAnswer) {
  const std::string long_body(100'000, 'e');
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.starts_with("/limited")) return FakeReply{.status = 429, .body = long_body};
    if (request.target.starts_with("/error")) {
      return FakeReply{.body = R"({"error":{"code":400,"message":"audio too noisy","status":"INVALID_ARGUMENT"}})"};
    }
    return FakeReply{.body = R"({"outputs":[]} trailing)"};
  });
  const auto file = dir_.write_file("a.wav", "RIFF");
  auto limited = transcribe(server.url("/limited"), file);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, tc::SttClientError::Kind::UnexpectedStatus);
  EXPECT_EQ(limited.error().status, 429);
  EXPECT_EQ(limited.error().body, std::string(65'536, 'e') + "\n[response body truncated]");

  auto error = transcribe(server.url("/error"), file);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind, tc::SttClientError::Kind::ProviderFailure);
  EXPECT_EQ(error.error().to_string(), "provider failure: audio too noisy");
  EXPECT_FALSE(error.error().retryable);
  EXPECT_EQ(error.error().status, 200);

  auto trailing = transcribe(server.url("/bad"), file);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, tc::SttClientError::Kind::Http);
}

}  // namespace
