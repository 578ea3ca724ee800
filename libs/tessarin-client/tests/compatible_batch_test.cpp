#include "tessarin-client/adapter/compatible_batch.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace cb = tessarin_client::compatible_batch;
using tessarin_client::BatchTranscribeFile;
using tessarin_client::SttClientError;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

ti::ListenParams params_with(std::optional<std::string> model, std::vector<const char*> languages) {
  ti::ListenParams params;
  params.model = std::move(model);
  for (auto l : languages) params.languages.push_back(*ti::parse_language(l));
  params.keywords = {"never sent"};
  params.num_speakers = 2;
  return params;
}

class CompatibleFile : public ::testing::Test {
 protected:
  auto transcribe(BatchTranscribeFile adapter, std::string base, ti::ListenParams params, std::filesystem::path file,
                  std::string key = "k") {
    return runtime_.block_on(adapter(std::move(base), std::move(key), std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(CompatibleFile, EachPresetPostsItsFormInOrder) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = R"({"text":" hi "})"}; });
  const auto file = dir_.write_file("clip.wav", "RIFF");
  const std::string file_part = "file=clip.wav|RIFF";
  struct Case {
    tessarin_client::BatchAdapter adapter;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {cb::kZaiBatch, {"model=glm-asr-2512", file_part}},
      {cb::kGroqBatch,
       {"model=whisper-large-v3-turbo", "response_format=verbose_json", "timestamp_granularities[]=word", "language=de",
        file_part}},
      {cb::kTogetherBatch,
       {"model=openai/whisper-large-v3", "response_format=verbose_json", "timestamp_granularities=word", "language=de",
        file_part}},
      {cb::kSiliconFlowBatch, {"model=FunAudioLLM/SenseVoiceSmall", file_part}},
      {cb::kAwsTranscribeBatch,
       {"model=amazon-transcribe", "response_format=verbose_json", "timestamp_granularities[]=word", "language=de",
        file_part}},
      {{"openrouter", &cb::preset_transcribe_file<cb::kOpenRouter>},
       {"model=openai/gpt-transcribe", "language=de", file_part}},
  };
  for (const auto& [adapter, fields] : cases) {
    SCOPED_TRACE(adapter.provider_id);
    auto result = transcribe(adapter.transcribe_file, server.url("/v1/"), params_with("auto", {"de", "en"}), file);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", adapter.provider_id}}));
    EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "hi");
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/audio/transcriptions");
    EXPECT_EQ(form_parts(request), fields);
    EXPECT_EQ(request.header("authorization"), "Bearer k");
    const bool openrouter = adapter.provider_id == "openrouter";
    EXPECT_EQ(request.header("http-referer").has_value(), openrouter);
    if (openrouter) {
      std::vector<std::string> names;
      for (const auto& [name, value] : request.headers) names.push_back(name);
      const auto at = std::find(names.begin(), names.end(), "Authorization");
      ASSERT_NE(at, names.end());
      EXPECT_EQ(std::vector<std::string>(at, at + 4),
                (std::vector<std::string>{"Authorization", "HTTP-Referer", "X-Title", "X-OpenRouter-Categories"}));
      EXPECT_EQ(request.header("http-referer"), "https://corvane.ai");
      EXPECT_EQ(request.header("x-title"), "Brevanto");
      EXPECT_EQ(request.header("x-openrouter-categories"), "writing-assistant,personal-agent");
    }
  }
}

TEST_F(CompatibleFile, BaseUrlAndModelRules) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = "{}"}; });
  const auto file = dir_.write_file("a.mp3", "ID3");
  const std::pair<std::string, std::string> bases[] = {
      {"/x/audio/transcriptions", "/x/audio/transcriptions"},
      {"/x/audio/transcriptions/", "/x/audio/transcriptions/"},
      {"/v1", "/v1/audio/transcriptions"},
      {"/stt?provider=groq", "/stt/audio/transcriptions?provider=groq"},
  };
  for (const auto& [base, target] : bases) {
    ASSERT_TRUE(transcribe(cb::kGroqBatch.transcribe_file, server.url(base), {}, file));
    EXPECT_EQ(server.requests().back().target, target);
  }
  const std::pair<std::optional<std::string>, std::string> models[] = {
      {std::nullopt, "model=glm-asr-2512"}, {"cloud", "model=glm-asr-2512"}, {"auto", "model=glm-asr-2512"},
      {"Auto", "model=Auto"},               {"", "model="},
  };
  for (const auto& [model, field] : models) {
    ASSERT_TRUE(transcribe(cb::kZaiBatch.transcribe_file, server.url(), params_with(model, {"fr"}), file, ""));
    const auto request = server.requests().back();
    EXPECT_EQ(form_parts(request).front(), field);
    EXPECT_EQ(form_parts(request).size(), 2u);  // zai never sends a language
    EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire
  }

  EXPECT_EQ(cb::default_api_base(cb::kZai), "https://api.z.ai/api/paas/v4");
  EXPECT_EQ(cb::default_api_base(cb::kGroq), "https://api.groq.com/openai/v1");
  EXPECT_EQ(cb::default_api_base(cb::kTogether), "https://api.together.xyz/v1");
  EXPECT_EQ(cb::default_api_base(cb::kSiliconFlow), "https://api.siliconflow.com/v1");
  EXPECT_EQ(cb::default_api_base(cb::kOpenRouter), "https://openrouter.ai/api/v1");
  EXPECT_EQ(cb::default_api_base(cb::kAwsTranscribe), "");
}

TEST_F(CompatibleFile, FailuresInTheirOrder) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.starts_with("/down")) return FakeReply{.status = 503, .body = "busy"};
    if (request.target.starts_with("/html")) return FakeReply{.body = "<html>"};
    return FakeReply{.body = "{}"};
  });
  const auto file = dir_.write_file("a.wav", "x");
  const auto missing = dir_.path() / "gone.wav";
  // The gateway rule comes before the file is looked at; a missing file before a bad base.
  EXPECT_EQ(transcribe(&cb::aws_transcribe_transcribe_file, "", {}, missing).error().to_string(),
            "audio processing error: Amazon Transcribe requires an OpenAI-compatible gateway URL because the native "
            "API requires SigV4 and S3");
  EXPECT_EQ(transcribe(cb::kGroqBatch.transcribe_file, "not a url", {}, missing).error().to_string(),
            "audio processing error: No such file or directory");
  EXPECT_EQ(transcribe(cb::kGroqBatch.transcribe_file, "not a url", {}, file).error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
  EXPECT_TRUE(server.requests().empty());

  auto refused = transcribe(cb::kTogetherBatch.transcribe_file, server.url("/down"), {}, file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SttClientError::Kind::UnexpectedStatus);
  EXPECT_EQ(refused.error().to_string(), "unexpected response status 503 Service Unavailable: busy");
  auto unreadable = transcribe(cb::kSiliconFlowBatch.transcribe_file, server.url("/html"), {}, file);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, SttClientError::Kind::Http);
  EXPECT_EQ(unreadable.error().to_string().rfind("error decoding response body: ", 0), 0u);
  auto gateway = transcribe(&cb::aws_transcribe_transcribe_file, server.url("/gw"), {}, file);
  ASSERT_TRUE(gateway) << gateway.error().to_string();
  EXPECT_EQ(gateway->metadata, (nlohmann::json{{"provider", "aws_transcribe"}}));
}

// The conversion of an answer, written as the batch response's JSON.
std::string converted(std::string_view answer) {
  auto parsed = tessarin_client::read_compatible_response(answer);
  EXPECT_TRUE(parsed) << answer;
  return json::to_text(cb::compatible_response_to_batch(std::move(*parsed), "groq").results);
}

TEST(CompatibleConversion, WordsSpeakersAndTranscript) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // The trimmed text, no words.
      {R"({"text":"  word  "})", R"({"channels":[{"alternatives":[{"transcript":"word","confidence":1.0,"words":[]}]}]})"},
      // Segments' trimmed texts joined; segments without words become words (blank ones dropped, spaces kept).
      {R"({"text":"","segments":[{"text":" a ","start":0,"end":1},{"text":"","start":1,"end":2},
          {"text":"b","start":2,"end":3,"speaker":"SPEAKER_01"}]})",
       R"({"channels":[{"alternatives":[{"transcript":"a b","confidence":1.0,"words":[)"
       R"({"word":" a ","start":0.0,"end":1.0,"confidence":1.0,"channel":0,"speaker":null,"punctuated_word":" a "},)"
       R"({"word":"b","start":2.0,"end":3.0,"confidence":1.0,"channel":2,"speaker":1,"punctuated_word":"b"}]}]}]})"},
      // A word at a segment's end takes the next segment's speaker; its own speaker stays; blank words dropped.
      {R"({"text":"x","words":[{"word":"one","start":1,"end":1.5,"confidence":0.5},{"word":" ","start":1.5,"end":2},
          {"word":"two","start":0.2,"end":0.4,"speaker":7}],
          "segments":[{"text":"s","start":0,"end":1,"speaker":3},{"text":"t","start":1,"end":2,"speaker":4}]})",
       R"({"channels":[{"alternatives":[{"transcript":"x","confidence":1.0,"words":[)"
       R"({"word":"one","start":1.0,"end":1.5,"confidence":0.5,"channel":2,"speaker":4,"punctuated_word":"one"},)"
       R"({"word":"two","start":0.2,"end":0.4,"confidence":1.0,"channel":2,"speaker":7,"punctuated_word":"two"}]}]}]})"},
      // Segments with words give their words; a speakerless segment gives no speaker.
      {R"({"segments":[{"text":"a b","start":0,"end":2,"words":[{"word":"a","start":0,"end":1},{"word":"b","start":1,"end":2}]},
          {"text":"c","start":2,"end":3}]})",
       R"({"channels":[{"alternatives":[{"transcript":"a b c","confidence":1.0,"words":[)"
       R"({"word":"a","start":0.0,"end":1.0,"confidence":1.0,"channel":0,"speaker":null,"punctuated_word":"a"},)"
       R"({"word":"b","start":1.0,"end":2.0,"confidence":1.0,"channel":0,"speaker":null,"punctuated_word":"b"},)"
       R"({"word":"c","start":2.0,"end":3.0,"confidence":1.0,"channel":0,"speaker":null,"punctuated_word":"c"}]}]}]})"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(converted(answer), expected) << answer;
}

}  // namespace
