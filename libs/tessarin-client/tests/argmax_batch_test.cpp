#include "tessarin-client/adapter/argmax/batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "async/runtime.hpp"
#include "float_wav.hpp"
#include "tessarin-client/adapter/argmax/spool.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/scoped_env.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace am = tessarin_client::argmax;
using tessarin_client::SttClientError;
using tessarin_client::testing::write_float_wav;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

constexpr std::string_view kBatchResponse =
    R"({"metadata":{"m":1},"results":{"channels":[{"alternatives":[{"transcript":"hi","confidence":0.5,"words":[]}]}]}})";

std::string le16(std::initializer_list<std::int16_t> samples) {
  std::string out;
  for (auto s : samples) {
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
  }
  return out;
}

TEST(ArgmaxSpool, SamplesBecomeLinear16AndAKeptSpoolHoldsTheFirstTwoChannels) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16384}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {2.0f, 32767},  {-3.0f, -32768}, {-0.00002f, 0}, {0.99999f, 32767},
      {-0.5000153f, -16384},  // -16384.5 is cut toward zero
  };
  for (const auto& [sample, expected] : cases) EXPECT_EQ(am::linear16_sample(sample), expected) << sample;

  test_support::TempDir dir;
  test_support::ScopedEnv env;
  env.set("TMPDIR", dir.path().string());
  const auto three = write_float_wav(dir.path() / "three.wav", 3, 8000, {0.5f, -0.5f, 1.0f, 0.25f, 0.0f, -1.0f});
  auto kept = am::spool_linear16_audio(three, true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->channels, 2u);
  EXPECT_EQ(kept->frames, 2u);
  EXPECT_EQ(kept->byte_length, 8u);
  EXPECT_EQ(kept->sample_rate, 8000u);
  std::string bytes(16, '\0');
  auto got = kept->file->read_at(0, bytes.data(), bytes.size());
  ASSERT_TRUE(got);
  bytes.resize(*got);
  EXPECT_EQ(bytes, le16({16384, -16384, 8192, 0}));
  auto mixed = am::spool_linear16_audio(three, false);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->channels, 1u);
  EXPECT_EQ(mixed->byte_length, 4u);
  kept.value().file.reset();
  mixed.value().file.reset();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            1);  // only the WAV
}

class ArgmaxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(tmp_);
    env_.set("TMPDIR", tmp_.string());
  }
  void TearDown() override { EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a spool was left behind"; }

  std::expected<ti::BatchResponse, SttClientError> transcribe(std::string base, std::string key,
                                                              std::filesystem::path file, ti::ListenParams p = {}) {
    return runtime_.block_on(am::argmax_transcribe_file(std::move(base), std::move(key), std::move(p), std::move(file)));
  }
  std::filesystem::path stereo() const {
    // (0.5, 0) and (1, -1) average to 0.25 and 0; then 0.5 and NaN alone in mono terms.
    return write_float_wav(dir_.path() / "stereo.wav", 2, 16000,
                           {0.5f, 0.0f, 1.0f, -1.0f, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f});
  }

  test_support::TempDir dir_;
  std::filesystem::path tmp_ = dir_.path() / "tmp";
  test_support::ScopedEnv env_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(ArgmaxFile, PostsTheMonoMixWithTheQueryInOrder) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = std::string(kBatchResponse)}; });
  ti::ListenParams p;
  p.channels = 2;
  p.model = "auto";
  p.languages = {*ti::parse_language("en")};
  p.keywords = {"Brevanto AI", "x"};
  auto result = transcribe(server.url("/v1?token=t"), "k", stereo(), p);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "hi");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target,
            "/v1/listen?token=t&model=nova-3&diarize=true&multichannel=true&punctuate=true&smart_format=true"
            "&utterances=true&numerals=true&filler_words=false&dictation=false&paragraphs=false"
            "&profanity_filter=false&measurements=false&topics=false&sentiment=false&intents=false"
            "&detect_entities=false&mip_opt_out=true&language=en&detect_language=false&keyterm=Brevanto+AI"
            "&keyterm=x&sample_rate=16000");
  EXPECT_EQ(request.header("authorization"), "Token k");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("content-type"), "audio/raw;encoding=linear16;rate=16000");
  EXPECT_EQ(request.header("content-length"), "8");
  EXPECT_EQ(request.body, le16({8192, 0, 16384, 0}));

  // An empty key still sends the header; a local model passes through.
  p.model = "am-whisper-large-v3";
  p.languages = {};
  ASSERT_TRUE(transcribe(server.url(), "", stereo(), p));
  const auto second = server.requests().at(1);
  EXPECT_EQ(second.header("authorization"), "Token");  // "Token " on the wire
  EXPECT_EQ(second.target.rfind("/listen?model=am-whisper-large-v3&diarize=true", 0), 0u) << second.target;
}

TEST_F(ArgmaxFile, RefusedAndMalformedAnswers) {
  const std::pair<FakeReply, std::string> cases[] = {
      {{.status = 401, .headers = {{"content-type", "text/html"}}, .body = "<html>" + std::string(100 * 1024, 'x')},
       "unexpected response status 401"},
      {{.body = std::string(kBatchResponse) + " {}"}, "error decoding response body: "},
      {{.body = "null"}, "error decoding response body: "},
  };
  const auto file = stereo();
  for (const auto& [reply, error] : cases) {
    LoopbackHttpServer server({}, [&](const RecordedRequest&) { return reply; });
    auto result = transcribe(server.url(), "k", file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind(error, 0), 0u) << result.error().to_string().substr(0, 200);
    if (reply.status == 401) {
      EXPECT_EQ(result.error().kind, SttClientError::Kind::UnexpectedStatus);
      EXPECT_EQ(result.error().body.size(), 65536 + std::string("\n[response body truncated]").size());
      EXPECT_TRUE(result.error().body.starts_with("<html>xxx"));
    } else {
      EXPECT_EQ(result.error().kind, SttClientError::Kind::Http);
    }
  }
}

TEST_F(ArgmaxFile, NothingIsSentForABadBaseOrAnEmptyRecording) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.body = std::string(kBatchResponse)}; });
  const auto empty = write_float_wav(dir_.path() / "empty.wav", 1, 16000, {});
  auto none = transcribe(server.url(), "k", empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "audio processing error: audio file contains no samples");
  auto missing = transcribe(server.url(), "k", dir_.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SttClientError::Kind::AudioProcessing);
  for (std::string base : {"http://[bad", "", "not a url"}) {
    auto bad = transcribe(base, "k", stereo());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "audio processing error: invalid api_base URL") << base;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
