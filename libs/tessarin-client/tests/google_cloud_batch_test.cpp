#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "tessarin-client/adapter/google_cloud/batch.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace gc = tessarin_client::google_cloud;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(GoogleCloudBatch, RecognitionConfig) {
  const auto fixed = [](bool separate) {
    return std::string(R"("enableAutomaticPunctuation":true,"enableSeparateRecognitionPerChannel":)") +
           (separate ? "true" : "false") + R"(,"enableWordConfidence":true,"enableWordTimeOffsets":true,)";
  };
  ti::ListenParams params;
  EXPECT_EQ(gc::google_cloud_recognition_config(params).dump(),
            R"({"audioChannelCount":1,)" + fixed(false) + R"("languageCode":"en-US","model":"latest_long"})");
  params.channels = 2;
  params.model = "Cloud";
  params.languages = {*ti::parse_language("de-AT"), *ti::parse_language("en")};
  params.keywords = {"Brevanto", ""};
  params.min_speakers = 2;
  EXPECT_EQ(gc::google_cloud_recognition_config(params).dump(),
            R"({"audioChannelCount":2,"diarizationConfig":{"enableSpeakerDiarization":true,"maxSpeakerCount":null,)"
            R"("minSpeakerCount":2},)" + fixed(true) + R"("languageCode":"de-AT","model":"Cloud",)"
                R"("speechContexts":[{"phrases":["Brevanto",""]}]})");
  ti::ListenParams counted;
  counted.num_speakers = 3;
  counted.max_speakers = 5;
  counted.model = "";
  const auto config = gc::google_cloud_recognition_config(counted);
  EXPECT_EQ(config["diarizationConfig"]["minSpeakerCount"], 3);
  EXPECT_EQ(config["diarizationConfig"]["maxSpeakerCount"], 5);
  EXPECT_EQ(config["model"], "");
  for (const char* model : {"auto", "cloud"}) {
    counted.model = model;
    EXPECT_EQ(gc::google_cloud_recognition_config(counted)["model"], "latest_long");
  }
}

struct Channel {
  std::string transcript;
  double confidence;
  std::vector<std::string> words;  // "<word>@<channel>:<start>-<end>#<speaker>"
  bool operator==(const Channel&) const = default;
};
std::vector<Channel> channels(std::string_view body) {
  auto parsed = json::from_text<gc::GoogleCloudResponse>(body);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  const auto response = gc::google_cloud_batch_response(std::move(parsed->results));
  EXPECT_EQ(response.metadata, (nlohmann::json{{"provider", "google_cloud"}}));
  std::vector<Channel> out;
  for (const auto& channel : response.results.channels) {
    EXPECT_EQ(channel.alternatives.size(), 1u);
    const auto& a = channel.alternatives.at(0);
    Channel c{a.transcript, a.confidence, {}};
    for (const auto& w : a.words) {
      EXPECT_EQ(w.punctuated_word, w.word);
      std::ostringstream text;
      text << w.word << "@" << w.channel << ":" << w.start << "-" << w.end << "#"
           << (w.speaker ? std::to_string(*w.speaker) : "-");
      c.words.push_back(text.str());
    }
    out.push_back(c);
  }
  return out;
}

TEST(GoogleCloudBatch, ResultsGatheredPerChannelTag) {
  using C = std::vector<Channel>;
  EXPECT_EQ(channels("{}"), (C{{"", 1.0, {}}}));
  EXPECT_EQ(channels(R"({"results":[]})"), (C{{"", 1.0, {}}}));
  EXPECT_EQ(channels(R"({"results":[
      {"alternatives":[{"transcript":" Hello ","confidence":0.8,"words":[
          {"word":"Hello,","startTime":"1.500s","endTime":"2s","confidence":0.9,"speakerTag":2}]},
        {"transcript":"ignored"}]},
      {"alternatives":[{"transcript":"world","confidence":0.1,"words":[{"word":"world","startTime":"1.5","speakerTag":null}]}]},
      {"alternatives":[]}, {"alternatives":[{"transcript":"  "}]}]})"),
            (C{{"Hello world", 0.8, {"Hello,@0:1.5-2#2", "world@0:0-0#-"}}}));
  EXPECT_EQ(channels(R"({"results":[{"channelTag":2,"alternatives":[{"transcript":"right","confidence":0.5,
      "words":[{"word":"right"}]}]},{"channelTag":0,"alternatives":[{"transcript":"zero"}]},
      {"channelTag":-1,"alternatives":[{"transcript":"negative"}]}]})"),
            (C{{"", 1.0, {}}, {"right", 0.5, {"right@1:0-0#-"}}}));
  // A tag far beyond any recording's channels sizes nothing: dropped like tag 0.
  EXPECT_EQ(channels(R"({"results":[{"channelTag":2000000000,"alternatives":[{"transcript":"huge"}]},
      {"channelTag":1,"alternatives":[{"transcript":"one"}]}]})"),
            (C{{"one", 0.0, {}}}));
  EXPECT_EQ(channels(R"({"results":[{"channelTag":32,"alternatives":[{"transcript":"last"}]}]})").size(), 32u);
  EXPECT_EQ(channels(R"({"results":[{"channelTag":33,"alternatives":[{"transcript":"over"}]}]})").size(), 1u);
  for (const char* bad : {R"({"results":null})", R"({"results":[{"alternatives":[{"words":[{"startTime":"1s"}]}]}]})",
                          R"({"results":[{"channelTag":1.5}]})", R"({"results":[{"alternatives":[{"words":[{"word":"a","speakerTag":-1}]}]}]})"}) {
    EXPECT_FALSE(json::from_text<gc::GoogleCloudResponse>(bad)) << bad;
  }
}

class GoogleCloudFile : public ::testing::Test {
 protected:
  auto transcribe(std::string base, std::filesystem::path file, std::string key = "k", ti::ListenParams params = {}) {
    return runtime_.block_on(
        gc::google_cloud_batch_transcribe(std::move(base), std::move(key), std::move(params), std::move(file)));
  }
  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(GoogleCloudFile, SendsTheInlineAudioUpTo10MiB) {
  const std::string long_body(100'000, 'x');
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    if (request.target.starts_with("/missing")) return FakeReply{.status = 404, .body = long_body};
    if (request.target.starts_with("/bad")) return FakeReply{.body = R"({"results":[{"alternatives":[{"words":[{}]}]}]})"};
    return FakeReply{.body = R"({"results":[{"alternatives":[{"transcript":"hi","confidence":0.7}]}]})"};
  });
  const auto file = dir_.write_file("chunk.wav", "\x01\x02\x03");
  auto result = transcribe(server.url("/v1/"), file, "");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "hi");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/speech:recognize");
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " on the wire
  EXPECT_EQ(request.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["audio"], (nlohmann::json{{"content", "AQID"}}));
  EXPECT_EQ(body["config"]["audioChannelCount"], 1);

  const auto at_limit = dir_.write_file("at.wav", "");
  std::filesystem::resize_file(at_limit, gc::kInlineAudioLimit);
  ASSERT_TRUE(transcribe(server.url("/v1"), at_limit));
  EXPECT_EQ(server.requests().at(1).target, "/v1/speech:recognize");
  std::filesystem::resize_file(at_limit, gc::kInlineAudioLimit + 1);
  auto refused = transcribe(server.url("/v1"), at_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "audio processing error: " + std::string(gc::kInlineAudioRefusal));
  EXPECT_EQ(server.requests().size(), 2u);

  auto missing = transcribe(server.url("/missing"), file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().body, std::string(65'536, 'x') + "\n[response body truncated]");
  auto bad = transcribe(server.url("/bad"), file);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, tc::SttClientError::Kind::Http);
  auto no_file = transcribe("not a url", dir_.path() / "none.wav");
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind, tc::SttClientError::Kind::AudioProcessing);
}

}  // namespace
