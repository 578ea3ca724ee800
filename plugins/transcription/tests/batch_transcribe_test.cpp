// A batch session's run: what it reports for a completed and for a failed transcription.
#include "transcription-plugin/batch_transcribe.hpp"

#include <async/testing.hpp>
#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace transcription_plugin {
namespace {

std::vector<TranscriptionEvent> run(TranscriptionParams params, vaviroru2_core::BatchRunRoutes routes) {
  std::vector<TranscriptionEvent> events;
  auto session = std::make_shared<BatchSession>();
  BatchEventSink sink(params.session_id, session, [&](const TranscriptionEvent& event) { events.push_back(event); });
  async::testing::run_paused([&]() -> async::Task<void> {
    auto running = transcribe_batch(std::move(params), {}, sink, std::move(routes));
    co_await std::move(running);
  }());
  return events;
}

TEST(TranscribeBatch, StartedThenCompletedOrFailedWithItsCode) {
  test_support::TempDir dir;
  const auto file = dir.path() / "rec.wav";
  {
    auto writer = audio_utils::WavWriter::create(file, {.channels = 1, .sample_rate = 16000}).value();
    ASSERT_TRUE(writer.write_floats(std::vector<float>(1600, 0.1f)));
    ASSERT_TRUE(writer.finalize());
  }
  TranscriptionParams params;
  params.session_id = "s1";
  params.file_path = file.string();
  params.provider = BatchProvider::deepgram;
  auto routes = vaviroru2_core::default_batch_run_routes();
  routes.direct = [](vaviroru2_core::BatchRunParams p, tessarin_interface::ListenParams,
                     tessarin_client::AdapterKind) -> async::Task<vaviroru2_core::BatchRunOutcome> {
    tessarin_interface::BatchResponse response;
    response.metadata = nlohmann::json::object();
    co_return vaviroru2_core::BatchRunOutput{p.session_id, response, BatchRunMode::direct};
  };
  auto done = run(params, routes);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<batch::Started>(done[0]));
  EXPECT_EQ(std::get<batch::Completed>(done[1]).mode, BatchRunMode::direct);

  params.provider = BatchProvider::dashscope;
  auto refused = run(params, routes);
  ASSERT_EQ(refused.size(), 2u);
  const auto& failed = std::get<batch::Failed>(refused[1]);
  EXPECT_EQ(failed.code, BatchErrorCode::batch_capability_unsupported);
  EXPECT_EQ(failed.error, "dashscope does not support batch transcription");
  EXPECT_EQ(failed.session_id, "s1");
}

}  // namespace
}  // namespace transcription_plugin
