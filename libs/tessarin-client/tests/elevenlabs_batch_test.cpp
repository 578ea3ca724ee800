#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "tessarin-client/adapter/elevenlabs/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace tc = tessarin_client;
namespace el = tessarin_client::elevenlabs;
namespace ti = tessarin_interface;
using tc::testing::form_fields;
using tc::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(ElevenLabsBatchPieces, UrlModelSpeakersAndConversion) {
  EXPECT_EQ(el::elevenlabs_batch_url("").value(), "https://api.elevenlabs.io/v1/speech-to-text");
  EXPECT_EQ(el::elevenlabs_batch_url("https://localhost:9000/mock?x=1").value(), "http://localhost:9000/v1/speech-to-text");
  EXPECT_EQ(el::elevenlabs_batch_url("http://gw.example.com:81/a").value(), "https://gw.example.com:81/v1/speech-to-text");
  EXPECT_EQ(el::elevenlabs_batch_url("word").error().message, "invalid_api_base");
  for (std::optional<std::string> m : {std::optional<std::string>(), std::optional<std::string>("auto"),
                                       std::optional<std::string>("cloud"), std::optional<std::string>("scribe_v2"),
                                       std::optional<std::string>("scribe_v2_realtime")}) {
    EXPECT_EQ(el::elevenlabs_batch_model(m), "scribe_v2");
  }
  EXPECT_EQ(el::elevenlabs_batch_model("Scribe_v2_realtime"), "Scribe_v2_realtime");
  EXPECT_EQ(el::elevenlabs_batch_model("Auto"), "Auto");
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> speakers[] = {
      {"speaker_1", 1}, {"speaker_speaker_2", 2}, {"4", 4}, {"+5", 5}, {"speaker_", std::nullopt},
      {"speaker_x", std::nullopt}, {"speaker_-1", std::nullopt}, {std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [id, n] : speakers) EXPECT_EQ(el::elevenlabs_speaker_number(id), n) << id.value_or("-");

  auto answer = tc::read_provider_json<el::ElevenLabsBatchResponse>(
      R"({"text":" Hi  there","language_code":"en","extra":1,"words":[{"text":"Hi","start":0.1,"end":0.3,"type":"word","speaker_id":"speaker_0"},)"
      R"j({"text":" ","type":"spacing"},{"text":"there","start":0.5,"end":0.9,"type":"word"},{"text":"(laughs)","type":"audio_event"},{"text":"x"}]})j");
  ASSERT_TRUE(answer);
  auto r = el::elevenlabs_batch_response(std::move(*answer));
  const auto& alt = r.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alt.transcript, " Hi  there");
  ASSERT_EQ(alt.words.size(), 2u);
  EXPECT_EQ(alt.words[0], (ti::BatchWord{"Hi", 0.1, 0.3, 1.0, 2, 0, "Hi"}));
  EXPECT_FALSE(alt.words[1].speaker);
  EXPECT_EQ(r.metadata.dump(), R"({"language_code":"en"})");
  auto empty = el::elevenlabs_batch_response(*tc::read_provider_json<el::ElevenLabsBatchResponse>("{}"));
  EXPECT_EQ(empty.metadata.dump(), R"({"language_code":null})");
  EXPECT_EQ(empty.results.channels.at(0).alternatives.at(0).transcript, "");
  EXPECT_FALSE(tc::read_provider_json<el::ElevenLabsBatchResponse>(R"({"text":"a","text":"b"})"));
}

class ElevenLabsBatch : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("rec.mp3", std::string(100, 'a'));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

TEST_F(ElevenLabsBatch, FormHeaderAndFailures) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.body.find("fail-model") != std::string::npos) return FakeReply{.status = 401, .body = std::string(100000, 'e')};
    if (request.body.find("bad-model") != std::string::npos) return FakeReply{.body = R"({"text":1})"};
    return FakeReply{.body = R"({"text":"ok","words":[]})"};
  });
  struct Case {
    ti::ListenParams params;
    std::vector<std::string> fields;
  };
  auto both = listen_params(std::nullopt, {"de", "en"});
  both.num_speakers = 3;
  both.max_speakers = 5;
  auto max_only = listen_params("scribe_v1");
  max_only.max_speakers = 5;
  const Case cases[] = {
      {both, {"file", "model_id=scribe_v2", "diarize=true", "timestamps_granularity=word", "num_speakers=3", "language_code=de"}},
      {max_only, {"file", "model_id=scribe_v1", "diarize=true", "timestamps_granularity=word", "num_speakers=5"}},
      {listen_params(std::nullopt), {"file", "model_id=scribe_v2", "diarize=true", "timestamps_granularity=word"}},
  };
  for (const auto& c : cases) {
    auto ok = runtime_.block_on(el::elevenlabs_transcribe_file(server.url("/mock"), "xi-key", c.params, audio_));
    ASSERT_TRUE(ok) << ok.error().to_string();
    const auto request = server.requests().back();
    EXPECT_EQ(form_fields(request), c.fields);
    EXPECT_EQ(request.target, "/v1/speech-to-text");
    EXPECT_EQ(request.header("xi-api-key"), "xi-key");
    EXPECT_NE(request.body.find(R"(filename="rec.mp3")"), std::string::npos);
  }
  auto refused = runtime_.block_on(el::elevenlabs_transcribe_file(server.url(), "k", listen_params("fail-model"), audio_));
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().body, std::string(65536, 'e') + "\n[response body truncated]");
  EXPECT_EQ(runtime_.block_on(el::elevenlabs_transcribe_file(server.url(), "k", listen_params("bad-model"), audio_))
                .error()
                .kind,
            tc::SttClientError::Kind::Http);
  const auto sent = server.requests().size();
  auto missing = runtime_.block_on(el::elevenlabs_transcribe_file(server.url(), "k", {}, dir_.path() / "none.wav"));
  EXPECT_TRUE(missing.error().to_string().starts_with("audio processing error: failed to open file ")) << missing.error().to_string();
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(ElevenLabsBatch, AFileNameThatIsNotUtf8IsSentAsAudioWav) {
  const auto odd = dir_.write_file(std::string("take\xff.mp3"), "abc");
  auto part = tc::named_audio_file_part(odd);
  ASSERT_TRUE(part) << part.error().to_string();
  EXPECT_EQ(part->file_name, "audio.wav");
  EXPECT_EQ(part->content_type, "audio/mpeg");
}

}  // namespace
