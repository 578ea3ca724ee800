#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/smallestai/batch.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace sm = tessarin_client::smallestai;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

std::vector<ti::Language> languages(std::vector<std::string> tags) {
  std::vector<ti::Language> out;
  for (const auto& t : tags) out.push_back(*ti::parse_language(t));
  return out;
}

TEST(SmallestBatch, UrlModelAndLanguageTables) {
  const std::string host = tc::provider_hosts()->of(tc::CloudProvider::smallestai).default_host;
  const std::pair<std::string, std::string> urls[] = {
      {"", "https://" + host + "/waves/v1/stt/"},
      {"not a url", "https://" + host + "/waves/v1/stt/"},
      {"http://stt.example.com/x/y?x=1#f", "https://stt.example.com/waves/v1/stt/?x=1"},
      {"https://localhost:8080/stt", "http://localhost:8080/waves/v1/stt/"},
  };
  for (const auto& [base, expected] : urls) {
    auto [url, pairs] = sm::smallestai_batch_url(base);
    tc::set_query_pairs(url, pairs);
    std::string text(url.buffer());
    if (text.ends_with('?')) text.pop_back();
    EXPECT_EQ(text, expected) << base;
  }
  const std::pair<std::optional<std::string>, std::string> models[] = {
      {std::nullopt, "pulse"}, {"auto", "pulse"}, {"cloud", "pulse"}, {"PULSE", "pulse"},
      {"whisper", "pulse"},    {"", "pulse"},     {"Pulse-Pro", "pulse-pro"},
  };
  for (const auto& [model, id] : models) EXPECT_EQ(sm::smallestai_batch_model(model), id) << model.value_or("-");
  const std::pair<std::vector<std::string>, std::string> tables[] = {
      {{"de", "fr"}, "multi-eu"}, {{"sv"}, "sv"}, {{"hi", "ta"}, "en"}, {{}, "en"}, {{"ja", "en", "ko"}, "multi-asian"},
      {{"hi", "bn"}, "multi-indic"},
  };
  for (const auto& [tags, language] : tables) EXPECT_EQ(sm::smallestai_batch_language(languages(tags), "pulse"), language);
  EXPECT_EQ(sm::smallestai_batch_language(languages({"de", "fr"}), "pulse-pro"), "en");
}

TEST(SmallestBatch, WordsTranscriptAndMetadata) {
  auto parsed = json::from_text<sm::SmallestBatchResponse>(R"({"status":"success","request_id":"r1",
      "transcription":"","transcript":"second","languages":["en"],"metadata":{"duration":2},
      "words":[{"word":"a","start":0.5,"end":1,"speaker":3},{"word":"b","speaker":"speaker_1","confidence":0.4},
               {"word":"c","speaker":-1},{"word":"d","speaker":"host"},{"word":"e"}],
      "utterances":[{"text":"a b","start":0.5,"end":2,"speaker":-1},{"speaker":"s"}]})");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto response = sm::smallestai_batch_to_response(std::move(*parsed));
  EXPECT_EQ(response.metadata.dump(),
            R"({"language":null,"languages":["en"],"provider_metadata":{"duration":2},"request_id":"r1",)"
            R"("status":"success","utterances":[{"end":2.0,"speaker":-1,"start":0.5,"text":"a b"},)"
            R"({"end":0.0,"speaker":"s","start":0.0,"text":""}]})");
  const auto& alternative = response.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "");  // a present empty "transcription" wins
  using W = ti::BatchWord;
  EXPECT_EQ(alternative.words, (std::vector<W>{{"a", 0.5, 1, 1, 2, 3, "a"}, {"b", 0, 0, 0.4, 2, 1, "b"},
                                               {"c", 0, 0, 1, 0, std::nullopt, "c"}, {"d", 0, 0, 1, 0, std::nullopt, "d"},
                                               {"e", 0, 0, 1, 0, std::nullopt, "e"}}));
  const auto bare = sm::smallestai_batch_to_response(*json::from_text<sm::SmallestBatchResponse>("{}"));
  EXPECT_EQ(bare.metadata["utterances"], nlohmann::json::array());
  EXPECT_EQ(bare.metadata["provider_metadata"], nullptr);
  EXPECT_EQ(bare.results.channels.at(0).alternatives.at(0).transcript, "");
  for (const char* bad : {R"({"words":[{"speaker":1.5}]})", R"({"utterances":[{"speaker":true}]})", R"({"words":null})",
                          R"({"status":"a","status":"b"})", R"({"words":[{"speaker":2147483648}]})", "{} x"}) {
    EXPECT_FALSE(json::from_text<sm::SmallestBatchResponse>(bad)) << bad;
  }
}

class SmallestFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, std::filesystem::path file, ti::ListenParams params = {}) {
    return runtime_.block_on(sm::smallestai_batch_transcribe(std::move(base), "", std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(SmallestFile, StreamsTheRawFileWithItsLength) {
  const std::string long_body(100'000, 'z');
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    // The base's path is dropped: the case travels in its query.
    if (request.target.find("case=limited") != std::string::npos) return FakeReply{.status = 429, .body = long_body};
    if (request.target.find("case=failed") != std::string::npos) return FakeReply{.body = R"({"status":"failed","transcription":""})"};
    if (request.target.find("case=error") != std::string::npos) return FakeReply{.body = R"({"status":"error"})"};
    return FakeReply{.body = R"({"status":"success","transcription":"hello","words":[{"word":"hello","speaker":0}]})"};
  });
  const auto file = dir_.write_file("clip.mp3", "ID3-bytes");
  ti::ListenParams params;
  params.languages = languages({"de", "fr"});
  auto result = transcribe(server.url("/any/path?x=1&provider=smallestai"), file, params);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "hello");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target,
            "/waves/v1/stt/?x=1&provider=smallestai&model=pulse&language=multi-eu&word_timestamps=true&diarize=true");
  EXPECT_EQ(request.body, "ID3-bytes");
  EXPECT_EQ(request.header("content-type"), "application/octet-stream");
  EXPECT_EQ(request.header("content-length"), "9");
  EXPECT_FALSE(request.header("transfer-encoding"));
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire

  auto limited = transcribe(server.url("/?case=limited"), file);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().status, 429);
  EXPECT_EQ(limited.error().body, std::string(65'536, 'z') + "\n[response body truncated]");
  for (const std::string status : {"failed", "error"}) {
    auto failed = transcribe(server.url("/?case=" + status), file);
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().kind, tc::SttClientError::Kind::ProviderFailure);
    EXPECT_EQ(failed.error().to_string(), "provider failure: transcription failed: " + status);
    EXPECT_FALSE(failed.error().retryable);
  }
  const auto missing = dir_.path() / "missing.mp3";
  auto no_file = transcribe(server.url(), missing);
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().to_string().starts_with("audio processing error: failed to open file " + missing.string() + ": "))
      << no_file.error().to_string();
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
