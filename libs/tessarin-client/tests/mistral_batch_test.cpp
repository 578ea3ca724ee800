#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/mistral/batch.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace m = tessarin_client::mistral;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using W = ti::BatchWord;

ti::BatchResponse convert(std::string_view body) {
  auto parsed = json::from_text<m::MistralBatchResponse>(body);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return m::mistral_batch_to_response(std::move(*parsed));
}

TEST(MistralBatch, TheThreeWordSources) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<W> words;
    nlohmann::json labels;
    const char* timing;
  };
  const Case cases[] = {
      {"speaker-labelled segments win over words",
       R"({"text":" Hi, you! ","language":"en","words":[{"word":"x","start":0,"end":1}],"segments":[
           {"text":"Hi, you!","start":0,"end":1,"speaker_id":"spk_b"},{"text":" ","start":1,"end":2,"speaker_id":"spk_a"},
           {"text":"... again","start":3,"end":2,"speaker_id":"spk_b"},{"text":"solo","start":4,"end":5}]})",
       {W{"Hi", 0, 0.5, 1, 2, 0, "Hi,"}, W{"you", 0.5, 1, 1, 2, 0, "you!"}, W{"...", 3, 3, 1, 2, 0, "..."},
        W{"again", 3, 2, 1, 2, 0, "again"}, W{"solo", 4, 5, 1, 2, std::nullopt, "solo"}},
       {"spk_b", "spk_a"}, "provider_segment_interpolated"},
      {"the service's words", R"({"text":"a","words":[{"word":" well,","start":0.5,"end":0.9}],
           "segments":[{"text":"a","start":0,"end":1,"speaker_id":""}]})",
       {W{" well", 0.5, 0.9, 1, 0, std::nullopt, " well,"}}, nlohmann::json::array(), "provider_word"},
      {"nothing to time", R"({"text":"t","model":"voxtral-mini-2602"})", {}, nlohmann::json::array(), "synthetic_text"},
      {"unlabelled segments", R"({"text":"t","segments":[{"text":"a b c","start":1,"end":1.3,"speaker_id":null}]})",
       {W{"a", 1, 1.1, 1, 0, std::nullopt, "a"}, W{"b", 1.1, 1.2, 1, 0, std::nullopt, "b"},
        W{"c", 1.2, 1.3, 1, 0, std::nullopt, "c"}},
       nlohmann::json::array(), "provider_segment_interpolated"},
  };
  for (const auto& c : cases) {
    const auto response = convert(c.body);
    const auto& words = response.results.channels.at(0).alternatives.at(0).words;
    ASSERT_EQ(words.size(), c.words.size()) << c.name;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].word, c.words[i].word) << c.name;
      EXPECT_EQ(words[i].punctuated_word, c.words[i].punctuated_word) << c.name;
      EXPECT_DOUBLE_EQ(words[i].start, c.words[i].start) << c.name;
      EXPECT_DOUBLE_EQ(words[i].end, c.words[i].end) << c.name;
      EXPECT_EQ(words[i].channel, c.words[i].channel) << c.name;
      EXPECT_EQ(words[i].speaker, c.words[i].speaker) << c.name;
    }
    EXPECT_EQ(response.metadata["speaker_labels"], c.labels) << c.name;
    EXPECT_EQ(response.metadata["timing_source"], c.timing) << c.name;
    EXPECT_EQ(response.metadata.size(), 3u);
  }
  const auto first = convert(cases[0].body);
  EXPECT_EQ(first.results.channels.at(0).alternatives.at(0).transcript, "Hi, you!");
  EXPECT_EQ(first.metadata["language"], "en");
  EXPECT_EQ(convert(cases[2].body).metadata["language"], nullptr);
  for (const char* bad : {R"({"segments":[]})", R"({"text":"t","segments":null})", R"({"text":"t","words":[{"word":"a"}]})",
                          R"({"text":1})", R"({"text":"t"} x)"}) {
    EXPECT_FALSE(json::from_text<m::MistralBatchResponse>(bad)) << bad;
  }
}

TEST(MistralBatch, PostsTheFileThenTheFormFields) {
  test_support::TempDir dir;
  const auto file = dir.write_file("meeting.ogg", "OGG");
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = R"({"text":"ok"})"}; });
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  ti::ListenParams params;
  params.model = "voxtral-mini-transcribe-realtime-2602";
  params.languages = {*ti::parse_language("de")};
  auto result = runtime.block_on(m::mistral_batch_transcribe(server.url("/v1?tier=a"), "", params, file));
  ASSERT_TRUE(result) << result.error().to_string();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/audio/transcriptions?tier=a");
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire
  EXPECT_EQ(form_parts(request), (std::vector<std::string>{"file=meeting.ogg|OGG", "model=voxtral-mini-2602",
                                                      "response_format=verbose_json", "diarize=true",
                                                      "timestamp_granularities=segment"}));
  (void)runtime.block_on(m::mistral_batch_transcribe(server.url("/x/audio/transcriptions/"), "k", {}, file));
  EXPECT_EQ(server.requests().at(1).target, "/x/audio/transcriptions/");
  auto missing = runtime.block_on(m::mistral_batch_transcribe("not a url", "k", {}, dir.path() / "none.ogg"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.find("api_base"), std::string::npos);
  EXPECT_EQ(runtime.block_on(m::mistral_batch_transcribe("not a url", "k", {}, file)).error().to_string(),
            "audio processing error: invalid api_base: relative URL without a base");
}

}  // namespace
