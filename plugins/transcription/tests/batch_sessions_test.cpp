// Batch sessions with scripted runs on the paused clock.
#include "transcription-plugin/batch_sessions.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <json/write.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace transcription_plugin {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<async::TimePoint> times;
  TranscriptionEventEmit emit() {
    return [this](const TranscriptionEvent& event) {
      std::lock_guard lock(mutex);
      times.push_back(async::Clock::global().now());
      events.push_back(json::to_text(event));
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// A run that reports start, then progress every `step` for `steps` times, then completes.
BatchRun scripted(async::Duration step, int steps, bool* ended = nullptr) {
  return [=](BatchEventSink sink) -> async::Task<void> {
    sink.emit(batch_run::Started{});
    for (int i = 0; i < steps; ++i) {
      co_await async::sleep(step);
      sink.emit(batch_run::Progress{});
    }
    sink.emit(batch_run::TranscriptionCompleted{});
    sink.emit(batch_run::BatchCompleted{});
    if (ended) *ended = true;
  };
}

BatchRun hanging() {
  return [](BatchEventSink sink) -> async::Task<void> {
    sink.emit(batch_run::Started{});
    co_await async::sleep(std::chrono::hours(24));
  };
}

const std::string kStarted = R"({"type":"started","session_id":"b1"})";
const std::string kStopped = R"({"type":"stopped","session_id":"b1"})";

TEST(BatchSessionsTest, RegistryRefusesDuplicatesBeforeCapacity) {
  BatchSessionRegistry registry;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(registry.insert("b" + std::to_string(i), std::make_shared<BatchSession>(), false));
  EXPECT_EQ(registry.insert("b0", std::make_shared<BatchSession>(), false).error(), "session already running");
  EXPECT_EQ(registry.insert("b9", std::make_shared<BatchSession>(), false).error(),
            "too many active transcription sessions (maximum 4)");
  auto other = std::make_shared<BatchSession>();
  registry.remove_if_current("b1", other);
  EXPECT_EQ(registry.size(), 4u);
}

TEST(BatchSessionsTest, RunsToCompletionAndLeaves) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, kBatchInactivityTimeout, scripted(50s, 2),
                                    recorder.emit()));
    co_await async::sleep(200s);
  }());
  auto events = recorder.taken();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], kStarted);
  EXPECT_EQ(events[1].substr(0, 20), R"({"type":"progress",")");
  EXPECT_EQ(events[3].substr(0, 21), R"({"type":"completed",")");
  EXPECT_EQ(registry->size(), 0u);
}

TEST(BatchSessionsTest, WatchdogFailsASilentRunAfterSixtySeconds) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  async::TimePoint failed_at{};
  const auto start = async::testing::run_paused([&]() -> async::Task<async::TimePoint> {
    auto executor = co_await boost::asio::this_coro::executor;
    const auto begun = async::Clock::global().now();
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, kBatchInactivityTimeout, hanging(), recorder.emit()));
    co_await async::sleep(100s);
    failed_at = recorder.times.back();
    co_return begun;
  }());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(failed_at - start).count(), 60);
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{kStarted, R"({"type":"failed","session_id":"b1","code":"timed_out",)"
                                                                  R"("error":"Transcription timed out after 60 seconds without progress."})"}));
  EXPECT_EQ(registry->size(), 0u);
}

TEST(BatchSessionsTest, ProgressKeepsTheWatchdogAway) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, kBatchInactivityTimeout, scripted(59s, 4),
                                    recorder.emit()));
    co_await async::sleep(400s);
  }());
  auto events = recorder.taken();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().substr(0, 21), R"({"type":"completed",")");
}

TEST(BatchSessionsTest, StopEndsOnceAndCancelsTheRun) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  bool ended = false;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, std::nullopt, scripted(10s, 3, &ended), recorder.emit()));
    co_await async::sleep(5s);
    registry->stop("b1", recorder.emit());
    registry->stop("b1", recorder.emit());
    co_await async::sleep(100s);
  }());
  EXPECT_FALSE(ended);
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{kStarted, kStopped}));
  EXPECT_EQ(registry->size(), 0u);
}

TEST(BatchSessionsTest, KeptRunsFinishSilentlyAfterAStop) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  bool ended = false;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", true, std::nullopt, scripted(10s, 3, &ended), recorder.emit()));
    co_await async::sleep(5s);
    registry->stop("b1", recorder.emit());
    EXPECT_EQ(registry->size(), 1u);
    EXPECT_EQ(start_batch_session(executor, registry, "b1", true, std::nullopt, hanging(), recorder.emit()).error(),
              "session already running");
    co_await async::sleep(100s);
  }());
  EXPECT_TRUE(ended);
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{kStarted, kStopped}));
  EXPECT_EQ(registry->size(), 0u);
}

TEST(BatchSessionsTest, FinishedSessionPassesOnlyALateCompletion) {
  Recorder recorder;
  auto session = std::make_shared<BatchSession>();
  BatchEventSink sink("b1", session, recorder.emit());
  session->mark_terminal(BatchTerminalState::finished);
  EXPECT_TRUE(sink.is_cancelled());
  sink.emit(batch_run::Progress{});
  sink.emit(batch_run::Failed{BatchErrorCode::unknown, "x"});
  sink.emit(batch_run::TranscriptionCompleted{});
  EXPECT_FALSE(session->mark_terminal(BatchTerminalState::stopped));
  ASSERT_EQ(recorder.taken().size(), 1u);
  EXPECT_EQ(recorder.taken()[0].substr(0, 21), R"({"type":"completed",")");
}

}  // namespace
}  // namespace transcription_plugin
