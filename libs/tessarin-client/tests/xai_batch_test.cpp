#include "tessarin-client/adapter/cartesia_batch.hpp"
#include "tessarin-client/adapter/cohere_batch.hpp"
#include "tessarin-client/adapter/xai_batch.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace xai = tessarin_client::xai_batch;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

class XaiFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, ti::ListenParams params, std::filesystem::path file) {
    return runtime_.block_on(xai::xai_transcribe_file(std::move(base), "", std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(XaiFile, PostsTheFormAndConvertsTheAnswer) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"text":"  hello there \n","words":[{"text":"hello ","start":0,"end":0.5,"speaker":null},
        {"text":"there","start":0.5,"end":1,"speaker":1}]})"};
  });
  const auto file = dir_.write_file("clip.m4a", "AUDIO");
  ti::ListenParams params;
  for (auto l : {"en", "de"}) params.languages.push_back(*ti::parse_language(l));
  params.num_speakers = 0;
  params.keywords = {"a", "", "c"};
  auto result = transcribe(server.url("/v1/"), params, file);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", "xai"}, {"language", nullptr}, {"duration", nullptr}}));
  const auto& alternative = result->results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "hello there");
  EXPECT_EQ(alternative.words.at(0), (ti::BatchWord{"hello ", 0, 0.5, 1.0, 0, std::nullopt, "hello "}));
  EXPECT_EQ(alternative.words.at(1).speaker, 1u);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/stt");
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire
  EXPECT_EQ(form_parts(request), (std::vector<std::string>{"format=true", "language=en", "diarize=true", "keyterm=a",
                                                      "keyterm=", "keyterm=c", "file=clip.m4a|AUDIO"}));
  EXPECT_NE(request.body.find("Content-Type: audio/mp4"), std::string::npos);

  (void)transcribe(server.url("/custom/stt"), {}, file);
  EXPECT_EQ(server.requests().at(1).target, "/custom/stt");
  EXPECT_EQ(form_parts(server.requests().at(1)), std::vector<std::string>{"file=clip.m4a|AUDIO"});
}

TEST_F(XaiFile, KeepsChannelOrderAndRejectsBadAnswers) {
  auto channels = xai::xai_convert_response(*json::from_text<xai::XaiBatchResponse>(
      R"({"text":"ignored","language":"en","duration":2.5,"channels":[
          {"index":1,"text":" b ","words":[{"text":"b","start":1,"end":2}]},{"text":"\u3000","words":[]}]})"));
  EXPECT_EQ(channels.metadata, (nlohmann::json{{"provider", "xai"}, {"language", "en"}, {"duration", 2.5}}));
  ASSERT_EQ(channels.results.channels.size(), 2u);
  EXPECT_EQ(channels.results.channels[0].alternatives[0].transcript, "b");
  EXPECT_EQ(channels.results.channels[0].alternatives[0].words.at(0).channel, 1);
  EXPECT_EQ(channels.results.channels[1].alternatives[0].transcript, "");

  const std::pair<FakeReply, std::string> cases[] = {
      {{.body = R"({"channels":[]})"}, "error decoding response body: missing field `text`"},
      {{.body = R"({"text":"a","words":[{"text":"a","start":0,"end":1,"speaker":-1}]})"},
       "error decoding response body: invalid value"},
      {{.status = 503, .body = "down"}, "unexpected response status 503 Service Unavailable: down"},
  };
  const auto file = dir_.write_file("a.wav", "x");
  for (const auto& [reply, error] : cases) {
    LoopbackHttpServer server({}, [&](const RecordedRequest&) { return reply; });
    auto result = transcribe(server.url(), {}, file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind(error, 0), 0u) << result.error().to_string();
  }
  EXPECT_EQ(transcribe("no base", {}, file).error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
  EXPECT_EQ(transcribe("https://", {}, file).error().to_string(), "audio processing error: invalid api_base: empty host");
  EXPECT_EQ(transcribe("", {}, dir_.path() / "gone.wav").error().to_string(),
            "audio processing error: No such file or directory");
}

TEST_F(XaiFile, CartesiaPostsItsFormWithTheVersionHeader) {
  namespace cb = tessarin_client::cartesia_batch;
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"type":"transcript","text":" hi ","duration":1,"words":[{"word":"hi","start":0.5,"end":0.8}]})"};
  });
  ti::ListenParams params;
  params.model = "ink-2";
  for (auto l : {"jv", "en"}) params.languages.push_back(*ti::parse_language(l));
  auto result = runtime_.block_on(cb::cartesia_transcribe_file(server.url(), "key", params, dir_.write_file("c.ogg", "OGG")));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", "cartesia"}, {"type", "transcript"}, {"request_id", nullptr},
                                              {"is_final", nullptr}, {"language", nullptr}, {"duration", 1.0}}));
  const auto& alternative = result->results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, " hi ");
  EXPECT_EQ(alternative.words.at(0), (ti::BatchWord{"hi", 0.5, 0.8, 1.0, 2, std::nullopt, "hi"}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/stt");
  EXPECT_EQ(request.header("x-api-key"), "key");
  EXPECT_EQ(request.header("cartesia-version"), "2026-03-01");
  EXPECT_EQ(form_parts(request), (std::vector<std::string>{"file=c.ogg|OGG", "model=ink-whisper",
                                                      "timestamp_granularities[]=word", "language=jw"}));
  EXPECT_EQ(cb::cartesia_batch_model("ink-3"), "ink-3");
  EXPECT_EQ(cb::cartesia_batch_url("").value().buffer(), "https://api.cartesia.ai/stt");
  EXPECT_FALSE(cb::cartesia_batch_url("nope"));
  EXPECT_EQ(cb::cartesia_batch_url("https://").error().to_string(), "audio processing error: empty host");
  EXPECT_FALSE(json::from_text<cb::CartesiaTranscriptionResponse>(R"({"text":"a"})"));
  EXPECT_FALSE(json::from_text<cb::CartesiaTranscriptionResponse>(R"({"type":"t","text":null})"));
}

namespace cohere = tessarin_client::cohere_batch;

ti::ListenParams cohere_params(std::optional<std::string> model, std::vector<const char*> languages) {
  ti::ListenParams params;
  params.model = std::move(model);
  for (auto l : languages) params.languages.push_back(*ti::parse_language(l));
  return params;
}

TEST(CohereRequest, ModelAndLanguageRules) {
  for (const char* model : {"", "auto", "cloud"}) EXPECT_EQ(cohere::cohere_model_for_request(model), "cohere-transcribe-03-2026");
  EXPECT_EQ(cohere::cohere_model_for_request(std::nullopt), "cohere-transcribe-03-2026");
  EXPECT_EQ(cohere::cohere_model_for_request("my-model"), "my-model");
  struct Case {
    std::optional<std::string> model;
    std::vector<const char*> languages;
    std::optional<std::string> sent;  // none: refused
  };
  const Case cases[] = {{std::nullopt, {}, "en"},
                        {"cohere-transcribe-arabic-07-2026", {"de"}, std::nullopt},
                        {"cohere-transcribe-arabic-07-2026", {"ar"}, "ar"},
                        {"cohere-transcribe-arabic-07-2026", {"en-US"}, "en"},
                        {"auto", {"de"}, "de"},
                        {"my-model", {"ja"}, "ja"},
                        {std::nullopt, {"en", "fr"}, std::nullopt},
                        {std::nullopt, {"sv"}, std::nullopt}};
  for (const auto& c : cases) {
    auto sent = cohere::cohere_language_for_request(cohere_params(c.model, c.languages));
    if (c.sent) {
      EXPECT_EQ(sent.value_or("refused"), *c.sent);
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().to_string(), "audio processing error: Cohere Transcribe requires one supported language");
    }
  }
  EXPECT_EQ(cohere::cohere_batch_url("").value(), "https://api.cohere.com/v2/audio/transcriptions");
  EXPECT_EQ(cohere::cohere_batch_url("http://127.0.0.1:9/x/audio/transcriptions/?provider=cohere").value(),
            "http://127.0.0.1:9/x/audio/transcriptions/?provider=cohere");
  EXPECT_EQ(cohere::cohere_batch_url("relative").error().kind, tessarin_client::SttClientError::Kind::AudioProcessing);
}

class CohereFile : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(CohereFile, PostsModelLanguageAndFileAndReadsTheText) {
  std::string answer = R"({"text":"  Hello world \n","id":"x"})";
  LoopbackHttpServer server({}, [&](const RecordedRequest&) { return FakeReply{.body = answer}; });
  const auto file = dir_.write_file("clip.wav", "RIFF");
  auto result = runtime_.block_on(cohere::cohere_transcribe_file(server.url("/v2"), "k", cohere_params(std::nullopt, {}), file));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->metadata,
            (nlohmann::json{{"provider", "cohere"}, {"language", "en"}, {"timing_source", "synthetic_text"}}));
  ASSERT_EQ(result->results.channels.size(), 1u);
  EXPECT_EQ(result->results.channels[0].alternatives, (std::vector<ti::BatchAlternatives>{{"Hello world", 1.0, {}}}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v2/audio/transcriptions");
  EXPECT_EQ(request.header("authorization"), "Bearer k");
  EXPECT_EQ(form_parts(request), (std::vector<std::string>{"model=cohere-transcribe-03-2026", "language=en", "file=clip.wav|RIFF"}));

  answer = R"({"transcript":"no text member"})";
  auto unreadable = runtime_.block_on(cohere::cohere_transcribe_file(server.url(), "k", cohere_params(std::nullopt, {}), file));
  EXPECT_EQ(unreadable.error().kind, tessarin_client::SttClientError::Kind::Http);
  // A bad language is refused before the file is looked at.
  auto refused = runtime_.block_on(
      cohere::cohere_transcribe_file(server.url(), "k", cohere_params(std::nullopt, {"en", "fr"}), dir_.path() / "missing.wav"));
  EXPECT_EQ(refused.error().to_string(), "audio processing error: Cohere Transcribe requires one supported language");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
