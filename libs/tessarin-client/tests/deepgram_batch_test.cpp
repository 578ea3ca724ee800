#include "tessarin-client/adapter/deepgram_batch.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace dg = tessarin_client::deepgram_batch;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kSwitches =
    "diarize=true&multichannel=false&punctuate=true&smart_format=true&utterances=true&numerals=true"
    "&filler_words=false&dictation=false&paragraphs=false&profanity_filter=false&measurements=false"
    "&topics=false&sentiment=false&intents=false&detect_entities=false&mip_opt_out=true";

ti::ListenParams params(std::optional<std::string> model, std::vector<std::string> languages = {},
                        std::size_t keywords = 0, std::uint8_t channels = 1) {
  ti::ListenParams p;
  p.model = std::move(model);
  p.channels = channels;
  for (const auto& l : languages) p.languages.push_back(*ti::parse_language(l));
  for (std::size_t i = 0; i < keywords; ++i) p.keywords.push_back("k" + std::to_string(i));
  return p;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DeepgramBatchUrl, ModelSwitchesLanguagesAndKeywords) {
  const std::string base = "https://api.deepgram.com/v1/listen?";
  const std::tuple<std::string, ti::ListenParams, std::string> cases[] = {
      {"https://api.deepgram.com/v1?tag=a%20b&x=1", params(std::nullopt),
       base + "tag=a+b&x=1&model=nova-3&" + std::string(kSwitches) + "&detect_language=true"},
      {"https://api.deepgram.com/v1/listen", params("auto"),
       base + "model=nova-3&" + std::string(kSwitches) + "&detect_language=true"},
      {"https://api.deepgram.com/v1/listen", params("cloud", {"en", "fr"}),
       base + "model=nova-3&" + std::string(kSwitches) + "&detect_language=en&detect_language=fr"},
      {"https://api.deepgram.com/v1/listen", params("", {"en", "xh"}),
       base + "model=nova-3&" + std::string(kSwitches) + "&detect_language=true"},
  };
  for (const auto& [api_base, p, url] : cases) {
    EXPECT_EQ(dg::deepgram_batch_url(api_base, p).buffer(), url) << api_base;
  }
  const auto two = std::string(dg::deepgram_batch_url("https://api.deepgram.com", params(std::nullopt, {}, 0, 2)).buffer());
  EXPECT_NE(two.find("multichannel=true"), std::string::npos);

  const auto nova2 = std::string(dg::deepgram_batch_url("https://api.deepgram.com", params("nova-2-meeting", {}, 120)).buffer());
  EXPECT_EQ(count(nova2, "keywords="), 99u);
  EXPECT_EQ(count(nova2, "keyterm="), 0u);
  const auto nova3 = std::string(dg::deepgram_batch_url("https://api.deepgram.com", params("nova-3", {}, 60)).buffer());
  EXPECT_EQ(count(nova3, "keyterm="), 50u);
}

TEST(DeepgramBatchModel, ResolvesFromTheLanguagesWhenNoModelIsNamed) {
  EXPECT_EQ(dg::deepgram_resolve_model("nova-2-phonecall", {}, "nova-3"), "nova-2-phonecall");
  EXPECT_EQ(dg::deepgram_resolve_model(std::nullopt, {}, "fallback"), "fallback");
  auto p = params(std::nullopt, {"en"});
  EXPECT_EQ(dg::deepgram_resolve_model(std::nullopt, p.languages, "x"), "nova-3");
}

class DeepgramFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, std::string key, std::filesystem::path file, ti::ListenParams p = params(std::nullopt)) {
    return runtime_.block_on(dg::deepgram_transcribe_file(std::move(base), std::move(key), std::move(p), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(DeepgramFile, SendsTheFileAndLabelsWordsWithTheirChannel) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.body = R"({"metadata":null,"results":{"channels":[
        {"alternatives":[{"transcript":"a","confidence":0.5,"words":[{"word":"a","start":0,"end":1,"confidence":0.5,"speaker":1}]}]},
        {"alternatives":[{"transcript":"b","confidence":0.6,"words":[{"word":"b","start":1,"end":2,"confidence":0.6,"speaker":null}]},
                         {"transcript":"","confidence":0}]}]}})"};
  });
  auto result = transcribe(server.url("/v1"), "", dir_.write_file("x.WAV", "abcd"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->metadata.is_null());
  const auto& channels = result->results.channels;
  EXPECT_EQ(channels.at(0).alternatives.at(0).words.at(0).channel, 0);
  EXPECT_EQ(channels.at(0).alternatives.at(0).words.at(0).speaker, 1u);
  EXPECT_EQ(channels.at(1).alternatives.at(0).words.at(0).channel, 1);
  EXPECT_FALSE(channels.at(1).alternatives.at(0).words.at(0).speaker);
  EXPECT_TRUE(channels.at(1).alternatives.at(1).words.empty());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target.rfind("/v1/listen?model=nova-3&diarize=true", 0), 0u) << request.target;
  EXPECT_EQ(request.header("authorization"), "Token");  // "Token " on the wire
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("content-type"), "application/octet-stream");
  EXPECT_EQ(request.header("content-length"), "4");
  EXPECT_EQ(request.body, "abcd");
}

TEST_F(DeepgramFile, RejectsBadBodiesAndStatuses) {
  const std::pair<FakeReply, std::string> cases[] = {
      {{.body = "{}"}, "error decoding response body: missing field `metadata`"},
      {{.body = R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"a","confidence":1,"words":null}]}]}})"},
       "error decoding response body: invalid type: null"},
      {{.body = R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"a","confidence":1,"words":[{"word":"a","start":0,"end":1,"confidence":1,"speaker":-1}]}]}]}})"},
       "error decoding response body: invalid value"},
      {{.status = 401, .body = std::string(100000, 'x')}, "unexpected response status 401 Unauthorized: xxxx"},
  };
  const auto file = dir_.write_file("a.flac", "abc");
  for (const auto& [reply, error] : cases) {
    LoopbackHttpServer server({}, [&](const RecordedRequest&) { return reply; });
    auto result = transcribe(server.url(), "k", file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind(error, 0), 0u) << result.error().to_string().substr(0, 200);
    if (reply.status == 401) {
      EXPECT_EQ(result.error().body.size(), 65536 + std::string("\n[response body truncated]").size());
    }
  }
  auto missing = transcribe("https://api.deepgram.com", "k", dir_.path() / "none.wav");
  EXPECT_EQ(missing.error().to_string(), "audio processing error: No such file or directory");
}

}  // namespace
