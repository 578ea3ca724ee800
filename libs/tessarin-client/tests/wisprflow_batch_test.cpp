#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "audio-utils/wav.hpp"
#include "tessarin-client/adapter/wisprflow/batch.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace tc = tessarin_client;
namespace wf = tessarin_client::wisprflow;
using tc::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// A generated WAV file: `frames` frames of 16-bit integer samples, every channel at `value`.
std::filesystem::path write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                std::uint64_t frames, std::int32_t value) {
  auto writer = audio_utils::WavWriter::create(path, {channels, rate, 16, audio_utils::SampleFormat::Int, 0});
  EXPECT_TRUE(writer) << writer.error();
  for (std::uint64_t i = 0; i < frames * channels; ++i) (void)writer->write_int(value);
  EXPECT_TRUE(writer->finalize());
  return path;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST(WisprflowBatchAudio, StereoAt44kBecomesMono16kPcmWav) {
  test_support::TempDir dir;
  const auto file = write_wav(dir.path() / "stereo.wav", 2, 44100, 44100, 8192);
  auto wav = wf::wisprflow_prepare_audio(file);
  ASSERT_TRUE(wav) << wav.error().to_string();
  ASSERT_GE(wav->size(), 44u);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  EXPECT_EQ(le32(*wav, 16), 16u);                        // format chunk size
  EXPECT_EQ(static_cast<std::uint8_t>((*wav)[20]), 1);  // PCM
  EXPECT_EQ(static_cast<std::uint8_t>((*wav)[22]), 1);  // one channel
  EXPECT_EQ(le32(*wav, 24), 16000u);
  EXPECT_EQ(static_cast<std::uint8_t>((*wav)[34]), 16);
  EXPECT_EQ(wav->substr(36, 4), "data");
  EXPECT_EQ(le32(*wav, 40), 32000u);  // one second of 16 kHz 16-bit samples
  EXPECT_EQ(wav->size(), 44u + 32000u);
}

TEST(WisprflowBatchAudio, SixMinutesAcceptedOneSampleMoreRefused) {
  test_support::TempDir dir;
  auto exact = wf::wisprflow_prepare_audio(write_wav(dir.path() / "exact.wav", 1, 16000, wf::kMaxBatchSamples, 0));
  ASSERT_TRUE(exact) << exact.error().to_string();
  EXPECT_EQ(exact->size(), 44u + 2 * wf::kMaxBatchSamples);
  auto longer = wf::wisprflow_prepare_audio(write_wav(dir.path() / "long.wav", 1, 16000, wf::kMaxBatchSamples + 1, 0));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().to_string(), "audio processing error: Wispr Flow accepts at most six minutes per request.");
  EXPECT_EQ(wf::wisprflow_pcm16(1.0f), 32767);
  EXPECT_EQ(wf::wisprflow_pcm16(-1.0f), -32768);
  EXPECT_EQ(wf::wisprflow_pcm16(0.5f), 16384);
  EXPECT_EQ(wf::wisprflow_pcm16(-0.00002f), 0);
  auto missing = wf::wisprflow_prepare_audio(dir.path() / "none.wav");
  EXPECT_EQ(missing.error().kind, tc::SttClientError::Kind::AudioProcessing);
}

TEST(WisprflowBatchRequest, UrlAndBody) {
  EXPECT_EQ(wf::wisprflow_batch_url("wss://flow.example.com/some/path?x=1#f").value(),
            "https://flow.example.com/api/v1/dash/api");
  EXPECT_EQ(wf::wisprflow_batch_url("").value(), "https://platform-api.wisprflow.ai/api/v1/dash/api");
  auto ftp = wf::wisprflow_batch_url("ftp://flow.example.com");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().kind, tc::SttClientError::Kind::ProviderConfiguration);
  EXPECT_EQ(ftp.error().message, "Invalid API URL");
  auto body = nlohmann::json::parse(wf::wisprflow_request_body("ab", listen_params(std::nullopt, {"en", "de", "en"}, {" k ", " k "})));
  EXPECT_EQ(body.dump(), R"({"audio":"YWI=","context":{"dictionary_context":[" k "," k "]},"language":["en","de","en"]})");
  EXPECT_EQ(wf::wisprflow_request_body("", listen_params(std::nullopt)),
            R"({"audio":"","context":{"dictionary_context":[]},"language":[]})");
}

TEST(WisprflowBatchRequest, SendsTheJsonAndReadsTheText) {
  test_support::TempDir dir;
  const auto file = write_wav(dir.path() / "a.wav", 1, 16000, 1600, 100);
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.header("authorization") == "Bearer bad") return FakeReply{.body = R"({"words":[]})"};
    return FakeReply{.body = R"({"text":"  spaced  ","id":"x"})"};
  });
  auto ok = runtime.block_on(wf::wisprflow_transcribe_file(server.url("/base"), "wf-key", listen_params(std::nullopt, {"de"}), file));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->results.channels.at(0).alternatives.at(0).transcript, "  spaced  ");
  EXPECT_TRUE(ok->results.channels.at(0).alternatives.at(0).words.empty());
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/api/v1/dash/api");
  EXPECT_EQ(request.header("authorization"), "Bearer wf-key");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(request.body)["language"], nlohmann::json::array({"de"}));
  // The long recording is refused before the URL is looked at, and before anything is sent.
  const auto long_file = write_wav(dir.path() / "long.wav", 1, 16000, wf::kMaxBatchSamples + 1, 0);
  auto refused = runtime.block_on(wf::wisprflow_transcribe_file("ftp://x", "k", {}, long_file));
  EXPECT_EQ(refused.error().kind, tc::SttClientError::Kind::AudioProcessing);
  EXPECT_EQ(runtime.block_on(wf::wisprflow_transcribe_file(server.url("/bad"), "bad", {}, file)).error().kind,
            tc::SttClientError::Kind::Http);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
