#include "tessarin-client/adapter/openrouter_batch.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/base64.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace orb = tessarin_client::openrouter_batch;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

class OpenRouterFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, ti::ListenParams params, std::filesystem::path file) {
    return runtime_.block_on(orb::openrouter_transcribe_file(std::move(base), "k", std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(OpenRouterFile, OptionsSendJsonOthersTheForm) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"text":"","segments":[{"text":" hi ","start":0,"end":1,"speaker":0}]})"};
  });
  const std::string audio = std::string("RIFF\0\xff\x01", 7);
  const auto file = dir_.write_file("clip.wav", audio);
  struct Case {
    std::optional<std::string> model;
    std::vector<std::string> keywords;
    std::optional<std::uint32_t> max_speakers;
    // The JSON body without "input_audio", or "form:" and the model of the multipart form.
    std::string body;
  };
  const std::string verbose = R"("response_format":"verbose_json","timestamp_granularities":["segment","word"],)";
  const Case cases[] = {
      {"deepgram/nova-3", {"k1"}, 3,
       R"({"model":"deepgram/nova-3","provider":{"options":{"deepgram":{"diarize":true}}},)" + verbose +
           R"("language":"de"})"},
      {"microsoft/mai-transcribe-2", {}, std::nullopt,
       R"({"model":"microsoft/mai-transcribe-2","provider":{"options":{"azure":{"diarization":{"enabled":true}}}},)" +
           verbose + R"("language":"de"})"},
      {"x-ai/grok-stt-1.0", {}, 2,
       R"({"model":"x-ai/grok-stt-1.0","provider":{"options":{"xai":{"diarize":true}}},)" + verbose +
           R"("language":"de"})"},
      {"x-ai/grok-stt-1.0", {"k1"}, std::nullopt, "form:x-ai/grok-stt-1.0"},
      {std::nullopt, {"a", "b c"}, std::nullopt,
       R"({"model":"openai/gpt-transcribe","provider":{"options":{"openai":{"keywords":["a","b c"]}}},"language":"de"})"},
      {"cloud", {"a"}, std::nullopt,
       R"({"model":"openai/gpt-transcribe","provider":{"options":{"openai":{"keywords":["a"]}}},"language":"de"})"},
      {"auto", {}, 2, "form:openai/gpt-transcribe"},
      {"Deepgram/nova-3", {}, std::nullopt, "form:Deepgram/nova-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.value_or("(none)"));
    ti::ListenParams params;
    params.model = c.model;
    params.keywords = c.keywords;
    params.max_speakers = c.max_speakers;
    for (auto l : {"de", "en"}) params.languages.push_back(*ti::parse_language(l));
    auto result = transcribe(server.url("/api/v1"), params, file);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->metadata, (nlohmann::json{{"provider", "openrouter"}}));
    EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).words.at(0).speaker, 0u);

    const auto request = server.requests().back();
    EXPECT_EQ(request.target, "/api/v1/audio/transcriptions");
    EXPECT_EQ(request.header("authorization"), "Bearer k");
    EXPECT_EQ(request.header("http-referer"), "https://corvane.ai");
    EXPECT_EQ(request.header("x-title"), "Brevanto");
    EXPECT_EQ(request.header("x-openrouter-categories"), "writing-assistant,personal-agent");
    if (c.body.starts_with("form:")) {
      EXPECT_EQ(form_parts(request),
                (std::vector<std::string>{"model=" + c.body.substr(5), "language=de", "file=clip.wav|" + audio}));
      continue;
    }
    EXPECT_EQ(request.header("content-type"), "application/json");
    auto sent = nlohmann::ordered_json::parse(request.body);
    EXPECT_EQ(sent["input_audio"], (nlohmann::ordered_json{{"data", tessarin_client::base64_encode(audio)},
                                                           {"format", "wav"}}));
    EXPECT_EQ(std::next(sent.begin()).key(), "input_audio");  // second, after the model
    sent.erase("input_audio");
    EXPECT_EQ(sent.dump(), c.body);
  }
}

TEST_F(OpenRouterFile, FormatAndFailures) {
  const std::pair<std::string, std::string> formats[] = {
      {"a.WAV", "WAV"}, {"a.b.ogg", "ogg"}, {"noext", "wav"}, {".hidden", "wav"}, {"x.", ""}, {"a.\xff", "wav"},
  };
  for (const auto& [name, format] : formats) EXPECT_EQ(orb::openrouter_audio_format(dir_.path() / name), format) << name;

  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.status = 401, .body = "no key"}; });
  ti::ListenParams params;
  params.model = "deepgram/nova-3";
  // The file is read before the base is looked at.
  EXPECT_EQ(transcribe("not a url", params, dir_.path() / "gone.wav").error().to_string(),
            "audio processing error: No such file or directory");
  EXPECT_EQ(transcribe("", params, dir_.path()).error().to_string(), "audio processing error: Is a directory");
  const auto file = dir_.write_file("a.flac", "fLaC");
  EXPECT_EQ(transcribe("not a url", params, file).error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(transcribe(server.url(), params, file).error().to_string(),
            "unexpected response status 401 Unauthorized: no key");
  EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["input_audio"]["format"], "flac");
}

}  // namespace
