// A stereo recording through the Google Cloud row of the direct route against a loopback fake that
// refuses a request declaring more channels than its audio holds.
#include "vaviroru2-core/direct_run.hpp"

#include "wav_fixtures.hpp"

#include <async/runtime.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>

namespace vaviroru2_core {
namespace {

using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

// The channel count in the header of a base64 WAV.
int wav_channels(const std::string& base64) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : base64.substr(0, 32)) {
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    if (++count % 4 == 0) {
      for (int shift : {16, 8, 0}) bytes += static_cast<char>((bits >> shift) & 0xFF);
      bits = 0;
    }
  }
  return static_cast<unsigned char>(bytes[22]) | (static_cast<unsigned char>(bytes[23]) << 8);
}

TEST(DirectGoogleCloud, AStereoRecordingGivesTwoChannelsOfOneChannelRequests) {
  test_support::TempDir dir;
  const auto stereo = testing::write_recording(dir.path() / "stereo.wav", 2, 44100, 2.0);
  std::atomic<int> requests = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    if (body["config"]["audioChannelCount"].get<int>() > wav_channels(body["audio"]["content"].get<std::string>())) {
      return FakeReply{.status = 400, .body = R"({"error":{"message":"channel count mismatch"}})"};
    }
    const std::string word = ++requests == 1 ? "left" : "right";
    return FakeReply{.body = R"({"results":[{"alternatives":[{"transcript":")" + word + R"(","confidence":0.9,)"
                             R"("words":[{"word":")" + word + R"(","startTime":"0.5s","endTime":"1s","confidence":0.9}]}]}]})"};
  });
  tessarin_interface::ListenParams params;
  params.channels = 2;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  auto result = runtime.block_on(direct_batch_transcribe({"s", stereo.string(), server.url("/v1"), "k"}, params,
                                                         tessarin_client::AdapterKind::google_cloud));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(requests.load(), 2);
  ASSERT_EQ(result->results.channels.size(), 2u);
  const auto& left = result->results.channels[0].alternatives.at(0);
  const auto& right = result->results.channels[1].alternatives.at(0);
  EXPECT_EQ(left.transcript, "left");
  EXPECT_EQ(right.transcript, "right");
  EXPECT_EQ(left.words.at(0).channel, 0);
  EXPECT_EQ(right.words.at(0).channel, 1);
  EXPECT_EQ(server.requests().at(0).target, "/v1/speech:recognize");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer k");
}

}  // namespace
}  // namespace vaviroru2_core
