#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/azure_speech/batch.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace az = tessarin_client::azure_speech;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(AzureSpeechBatch, DefinitionAndUrl) {
  struct Bound {
    std::optional<std::uint32_t> max, num, min;
    std::uint32_t expected;
  };
  const Bound bounds[] = {{{}, {}, {}, 8}, {1, {}, {}, 2}, {50, {}, {}, 35}, {{}, 4, {}, 4}, {6, 4, {}, 6}, {{}, {}, 3, 8}};
  for (const auto& b : bounds) {
    ti::ListenParams params;
    params.max_speakers = b.max;
    params.num_speakers = b.num;
    params.min_speakers = b.min;
    EXPECT_EQ(az::azure_speech_definition(params).dump(),
              R"({"diarization":{"enabled":true,"maxSpeakers":)" + std::to_string(b.expected) + "}}");
  }
  ti::ListenParams params;
  params.languages = {*ti::parse_language("de-CH"), *ti::parse_language("en")};
  EXPECT_EQ(az::azure_speech_definition(params).dump(),
            R"({"diarization":{"enabled":true,"maxSpeakers":8},"locales":["de-CH","en"]})");

  const std::string path = "/speechtotext/transcriptions:transcribe?api-version=2025-10-15";
  const std::pair<std::string, std::string> urls[] = {
      {"https://westeurope.api.cognitive.microsoft.com", "https://westeurope.api.cognitive.microsoft.com" + path},
      {"https://x.example.com/", "https://x.example.com" + path},
      {"https://x.example.com/speech", "https://x.example.com/speech" + path},
      {"https://x.example.com/speechtotext/transcriptions:transcribe/?a=1&api-version=2020",
       "https://x.example.com/speechtotext/transcriptions:transcribe/?a=1&api-version=2020&api-version=2025-10-15"},
  };
  for (const auto& [base, url] : urls) EXPECT_EQ(az::azure_speech_batch_url(base).value(), url) << base;
  // A base that is no URL fails with the URL parser's own reason.
  const std::pair<std::string, std::string> refused[] = {
      {"   ", "relative URL without a base"},
      {"https://west europe.api.cognitive.microsoft.com", "invalid character"},
      {"https:///speech", "empty host"},
  };
  for (const auto& [base, reason] : refused)
    EXPECT_EQ(az::azure_speech_batch_url(base).error().to_string(), "audio processing error: invalid api_base: " + reason) << base;
}

struct Channel {
  std::string transcript;
  std::vector<ti::BatchWord> words;
  bool operator==(const Channel&) const = default;
};
std::vector<Channel> channels(std::string_view body, std::uint64_t duration_ms = 0) {
  auto parsed = json::from_text<az::AzureSpeechResponse>(body);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  const auto response = az::azure_speech_batch_response(std::move(*parsed));
  EXPECT_EQ(response.metadata, (nlohmann::json{{"duration_ms", duration_ms}, {"provider", "azure_speech"}}));
  std::vector<Channel> out;
  for (const auto& channel : response.results.channels) {
    EXPECT_EQ(channel.alternatives.at(0).confidence, 1.0);
    out.push_back({channel.alternatives.at(0).transcript, channel.alternatives.at(0).words});
  }
  return out;
}

TEST(AzureSpeechBatch, PhrasesGatheredPerChannel) {
  using C = std::vector<Channel>;
  using W = ti::BatchWord;
  EXPECT_EQ(channels("{}"), (C{{"", {}}}));
  EXPECT_EQ(channels(R"({"durationMilliseconds":4200,"combinedPhrases":[{"text":" hello "},{"text":"ignored"}],
      "phrases":[{"confidence":0.5,"speaker":2,"words":[{"text":"hello ","offsetMilliseconds":1500,"durationMilliseconds":250}]},
                 {"channel":2,"words":[{"text":"lost","offsetMilliseconds":0,"durationMilliseconds":1}]}]})", 4200),
            (C{{"hello", {W{"hello ", 1.5, 1.75, 0.5, 0, 2, "hello "}}}}));
  EXPECT_EQ(channels(R"({"combinedPhrases":[{"text":"b","channel":1},{"text":"a","channel":0}],
      "phrases":[{"channel":1,"words":[{"text":"b","offsetMilliseconds":0,"durationMilliseconds":18446744073709551615}]},
                 {"words":[{"text":"a","offsetMilliseconds":18446744073709551615,"durationMilliseconds":5}]}]})"),
            (C{{"a", {W{"a", 18446744073709551.615, 18446744073709551.615, 0, 0, std::nullopt, "a"}}},
               {"b", {W{"b", 0, 18446744073709551.615, 0, 1, std::nullopt, "b"}}}}));
  // Channel numbers beyond 31 size nothing.
  EXPECT_EQ(channels(R"({"combinedPhrases":[{"text":"far","channel":2000000000},{"text":"near"}]})"), (C{{"near", {}}}));
  EXPECT_EQ(channels(R"({"combinedPhrases":[{"text":"x","channel":31}]})").size(), 32u);
  EXPECT_EQ(channels(R"({"combinedPhrases":[{"text":"x","channel":-4}]})"), (C{{"", {}}}));
  for (const char* bad : {R"({"phrases":null})", R"({"phrases":[{"words":[{"text":"a","offsetMilliseconds":1}]}]})",
                          R"({"phrases":[{"speaker":-1}]})", R"({"combinedPhrases":[{"channel":3000000000}]})",
                          R"({"durationMilliseconds":1.5})", R"({} x)"}) {
    EXPECT_FALSE(json::from_text<az::AzureSpeechResponse>(bad)) << bad;
  }
}

class AzureFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, std::filesystem::path file, ti::ListenParams params = {}) {
    return runtime_.block_on(az::azure_speech_batch_transcribe(std::move(base), "", std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(AzureFile, SendsTheDefinitionThenTheAudio) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.starts_with("/denied")) return FakeReply{.status = 401, .body = "no key"};
    return FakeReply{.body = R"({"combinedPhrases":[{"text":"hi"}]})"};
  });
  const auto file = dir_.write_file("clip.wav", "AUDIO");
  auto result = transcribe(server.url("/?a=1"), file);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "hi");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/speechtotext/transcriptions:transcribe?a=1&api-version=2025-10-15");
  EXPECT_EQ(request.header("ocp-apim-subscription-key"), "");
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(form_parts(request), (std::vector<std::string>{
                                     R"(definition={"diarization":{"enabled":true,"maxSpeakers":8}})",
                                     "audio=clip.wav|AUDIO"}));
  EXPECT_NE(request.body.find("Content-Type: audio/wav"), std::string::npos);

  auto denied = transcribe(server.url("/denied"), file);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "unexpected response status 401 Unauthorized: no key");

  const auto missing = dir_.path() / "missing.wav";
  EXPECT_EQ(transcribe("", missing).error().to_string(),
            "audio processing error: Azure AI Speech requires a regional resource endpoint");
  auto file_first = transcribe("not a url", missing);
  ASSERT_FALSE(file_first);
  EXPECT_EQ(file_first.error().message.find("api_base"), std::string::npos);
  EXPECT_EQ(transcribe("not a url", file).error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
