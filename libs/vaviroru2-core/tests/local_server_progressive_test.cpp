// The local servers' engine tasks through the streamed route's actor, against loopback fakes: a
// whisper.cpp-style server answering in server-sent events, and an Argmax-style realtime socket.
#include "vaviroru2-core/local_server_progressive.hpp"
#include "vaviroru2-core/openai_progressive.hpp"

#include <async/runtime.hpp>
#include <base/log.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/loopback_ws.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "fake_sink.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace std::chrono_literals;
using test_support::FakeFrame;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::LoopbackWsServer;
using test_support::RecordedRequest;
using test_support::UpgradeAnswer;
using Kind = BatchRunError::Kind;

constexpr std::string_view kResults =
    R"({"type":"Results","start":0.5,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":false,)"
    R"("channel":{"alternatives":[{"transcript":"hello there","words":[{"word":"hello","start":0.5,"end":0.7,)"
    R"("confidence":1,"speaker":null,"punctuated_word":"Hello","language":null},{"word":"there","start":0.7,"end":1.0,)"
    R"("confidence":1,"speaker":null,"punctuated_word":"there.","language":null}],"confidence":1,"languages":[]}]},)"
    R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)"
    R"("channel_index":[0,1]})";
constexpr std::string_view kResult =
    R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"hello there","confidence":1,"words":[]}]}]}})";

class LocalServerRun : public ::testing::Test {
 protected:
  async::JoinHandle<std::expected<BatchRunOutput, BatchRunError>> start(ProgressiveEngine engine, std::string base) {
    ProgressiveStartArgs args;
    args.file_path = recording_.string();
    args.base_url = std::move(base);
    args.engine = engine;
    args.provider = std::string(progressive_engine_name(engine));
    args.job_id = "job-1";
    args.sink = sink_;
    args.listen.model = "am-parakeet-v2";
    return async::spawn(runtime_.executor(), run_batch_actor(std::move(args), default_engine_stream_tasks()));
  }
  std::expected<BatchRunOutput, BatchRunError> finish(async::JoinHandle<std::expected<BatchRunOutput, BatchRunError>>& run) {
    return std::move(*runtime_.block_on(run.join()));
  }

  test_support::TempDir dir_;
  std::filesystem::path recording_ = testing::write_recording(dir_.path() / "rec.wav", 2, 16000, 1.0);
  std::shared_ptr<testing::FakeSink> sink_ = std::make_shared<testing::FakeSink>();
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(LocalServerRun, WhisperCppEventsCompleteTheRun) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    FakeReply reply{.headers = {{"content-type", "text/event-stream"}}};
    reply.pieces = {{R"(event: progress
data: {"percentage":0.4,"partial_text":"hello","phase":"decoding"}

)"},
                    {"event: segment\ndata: " + std::string(kResults) + "\n\n", 5ms},
                    {"event: result\ndata: " + std::string(kResult) + "\n\n", 5ms}};
    return reply;
  });
  auto run = start(ProgressiveEngine::whispercpp, server.url());
  auto outcome = finish(run);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->mode, BatchRunMode::streamed);
  EXPECT_EQ(outcome->response.results.channels.at(0).alternatives.at(0).transcript, "hello there");
  EXPECT_EQ(sink_->fractions(), std::vector<double>{0.4});
  EXPECT_EQ(sink_->job_ids().size(), 3u);
  EXPECT_EQ(server.requests().at(0).target, "/listen?model=am-parakeet-v2");
}

TEST_F(LocalServerRun, ArgmaxStreamsTheRecordingAndItsTerminalCompletesTheRun) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto run = start(ProgressiveEngine::argmax, server.url("/v1"));
  // 1 s of 16 kHz stereo: 64000 bytes in two chunks of 500 ms (32000 bytes), then Finalize.
  ASSERT_TRUE(server.wait_for_received(3));
  const auto received = server.received();
  EXPECT_EQ(received.at(0).payload.size(), 32000u);
  EXPECT_EQ(received.at(1).payload.size(), 32000u);
  EXPECT_EQ(received.at(2).payload, R"({"type":"Finalize"})");
  server.send({FakeFrame::text(std::string(kResults)),
               FakeFrame::text(R"({"type":"Metadata","request_id":"r","created":"c","duration":1,"channels":2})")});
  auto outcome = finish(run);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->mode, BatchRunMode::streamed);
  const auto& words = outcome->response.results.channels.at(0).alternatives.at(0).words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].punctuated_word, "there.");
  EXPECT_NE(server.requests().at(0).target.find("channels=2&sample_rate=16000"), std::string::npos);
}

TEST_F(LocalServerRun, StartFailuresFailTheRunBeforeAnythingIsSent) {
  LoopbackWsServer socket({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto bad_base = start(ProgressiveEngine::argmax, "http://[bad");
  auto refused = finish(bad_base);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::ProgressiveStartFailed);
  EXPECT_EQ(socket.connections(), 0u);

  LoopbackHttpServer http({}, [](const RecordedRequest&) { return FakeReply{.status = 500, .body = "boom"}; });
  auto failing = start(ProgressiveEngine::whispercpp, http.url());
  auto failed = finish(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::ProgressiveStartFailed);
  EXPECT_EQ(http.requests().size(), 1u);
}

}  // namespace
}  // namespace vaviroru2_core
