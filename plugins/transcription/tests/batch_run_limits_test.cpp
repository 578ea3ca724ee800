// A batch run's limits: the rule, the progress throttle on the paused clock, and whole runs against
// loopback providers (endless deltas, silence) under limits small enough to be reached in
// milliseconds: the run ends with its error and the provider's connection is closed.
#include "transcription-plugin/batch_run_limits.hpp"
#include "transcription-plugin/batch_sessions.hpp"
#include "transcription-plugin/batch_transcribe.hpp"

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <audio-utils/wav.hpp>
#include <json/write.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace transcription_plugin {
namespace {

using namespace std::chrono_literals;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
namespace stream = tessarin_interface::batch_stream_event;

struct Recorder {
  std::mutex mutex;
  std::vector<TranscriptionEvent> events;
  std::vector<std::size_t> sizes;  // each event's JSON, in bytes
  TranscriptionEventEmit emit() {
    return [this](const TranscriptionEvent& event) {
      std::lock_guard lock(mutex);
      sizes.push_back(json::to_text(event).size());
      events.push_back(event);
    };
  }
  std::vector<TranscriptionEvent> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::optional<batch::Failed> failure(const std::string& id) {
    std::lock_guard lock(mutex);
    for (const auto& event : events)
      if (const auto* failed = std::get_if<batch::Failed>(&event); failed && failed->session_id == id) return *failed;
    return std::nullopt;
  }
};

std::size_t progress_count(const std::vector<TranscriptionEvent>& events) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const TranscriptionEvent& event) {
    return std::holds_alternative<batch::Progress>(event);
  }));
}

TEST(BatchRunLimits, TheRuleGrowsWithTheRecordingFromItsFloors) {
  struct Case {
    std::optional<audio_utils::Duration> length;
    async::Duration deadline;
    std::size_t text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 15min, 512 * 1024},
      {audio_utils::Duration{0, 400'000'000}, 15min + 4s, 513 * 1024},
      {audio_utils::Duration{30, 0}, 17min, 542 * 1024},
      {audio_utils::Duration{3600, 0}, 255min, (512 + 3600) * 1024},
      // A stated length past a week counts as a week.
      {audio_utils::Duration{~0ull, 0}, 15min + 4 * 168h, 512 * 1024 + 7 * 24 * 3600 * 1024ull},
  };
  for (const auto& c : cases) {
    const auto limits = batch_run_limits(c.length);
    EXPECT_EQ(limits.deadline, c.deadline);
    EXPECT_EQ(limits.max_text_bytes, c.text);
    EXPECT_EQ(limits.progress_interval, 200ms);
  }
  EXPECT_EQ(batch_deadline_error(17min),
            "Transcription did not finish within 17 minutes, the time allowed for a recording of this length, and was "
            "stopped.");
  EXPECT_EQ(batch_deadline_error(17min + 52s).substr(0, 47), "Transcription did not finish within 17 minutes,");
  EXPECT_EQ(batch_deadline_error(300ms).substr(0, 45), "Transcription did not finish within 1 second,");
  EXPECT_EQ(batch_text_limit_error(542 * 1024),
            "The transcription provider sent more text than a recording of this length can hold (over 542 KiB), so the "
            "transcription was stopped.");
}

TEST(BatchRunLimits, ALengthTheContainerDoesNotStateIsEstimatedFromTheSize) {
  test_support::TempDir dir;
  const auto raw = dir.path() / "rec.opus";
  {
    std::ofstream out(raw, std::ios::binary);
    out << std::string(90'500, 'x');
  }
  EXPECT_EQ(batch_recording_length(raw)->seconds, 90u);
  EXPECT_FALSE(batch_recording_length(dir.path() / "missing.wav"));
}

TEST(BatchRunLimits, TheBudgetHoldsTheWholeProgressTextAndTheSegmentsAddedUp) {
  TranscriptTextBudget budget(10);
  EXPECT_TRUE(budget.add(stream::Progress{0.5, std::string(10, 'a')}));
  EXPECT_FALSE(budget.add(stream::Progress{0.6, std::string(11, 'a')}));
  tessarin_interface::TranscriptResponse piece;
  piece.channel.alternatives.push_back({.transcript = "abc", .words = {{.word = "abc", .punctuated_word = "Abc"}}});
  EXPECT_TRUE(budget.add(stream::Segment{piece, 0.1}));  // 9 bytes
  EXPECT_TRUE(budget.add(stream::Result{}));
  EXPECT_FALSE(budget.add(stream::Segment{piece, 0.2}));
}

// A run that reports `count` progress events `step` apart, each with the text so far, then completes.
BatchRun chatty(int count, async::Duration step) {
  return [=](BatchEventSink sink) -> async::Task<void> {
    sink.emit(batch_run::Started{});
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += std::to_string(i % 10);
      sink.emit(batch_run::Progress{stream::Progress{0.5, text}});
      tessarin_interface::TranscriptResponse piece;
      if (i % 100 == 0) sink.emit(batch_run::Progress{stream::Segment{piece, 0.5}});
      co_await async::sleep(step);
    }
    sink.emit(batch_run::TranscriptionCompleted{});
  };
}

TEST(BatchRunLimits, ProgressReachesThePageAFewTimesASecondAndTheLatestBeforeTheEnd) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, std::nullopt, chatty(1000, 1ms), recorder.emit()));
    co_await async::sleep(5s);
  }());
  const auto events = recorder.taken();
  ASSERT_TRUE(std::holds_alternative<batch::Completed>(events.back()));
  // 1 s of progress: the first at once, then one per 200 ms, plus the 10 segments, which pass at once.
  std::vector<std::string> texts;
  std::size_t segments = 0;
  for (const auto& event : events) {
    const auto* progress = std::get_if<batch::Progress>(&event);
    if (!progress) continue;
    if (const auto* p = std::get_if<stream::Progress>(&progress->event)) texts.push_back(*p->partial_text);
    else ++segments;
  }
  EXPECT_EQ(segments, 10u);
  EXPECT_GE(texts.size(), 5u);
  EXPECT_LE(texts.size(), 7u);
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_GT(texts[i].size(), texts[i - 1].size());
  EXPECT_EQ(texts.back().size(), 1000u);  // the held one went out before the completion
}

TEST(BatchRunLimits, TheDeadlineEndsARunOnceAndAStoppedOneNever) {
  Recorder recorder;
  auto registry = std::make_shared<BatchSessionRegistry>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    BatchRunLimits limits{.deadline = 17min};
    EXPECT_TRUE(start_batch_session(executor, registry, "b1", false, 60s, chatty(100'000, 50s), recorder.emit(), limits));
    EXPECT_TRUE(start_batch_session(executor, registry, "b2", false, std::nullopt, chatty(100'000, 50s), recorder.emit(),
                                    limits));
    co_await async::sleep(1min);
    registry->stop("b2", recorder.emit());
    co_await async::sleep(1h);
  }());
  const auto events = recorder.taken();
  std::vector<std::string> ends;
  for (const auto& event : events) {
    if (const auto* failed = std::get_if<batch::Failed>(&event)) {
      EXPECT_EQ(failed->code, BatchErrorCode::timed_out);
      ends.push_back(failed->session_id + ": " + failed->error);
    } else if (const auto* stopped = std::get_if<batch::Stopped>(&event)) {
      ends.push_back(stopped->session_id + ": stopped");
    }
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"b2: stopped", "b1: " + batch_deadline_error(17min)}));
  EXPECT_EQ(registry->size(), 0u);
}

// Whole runs through the real routes against loopback providers, on the real clock.
class ProviderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto writer = audio_utils::WavWriter::create(recording_, {.channels = 1, .sample_rate = 16000}).value();
    ASSERT_TRUE(writer.write_floats(std::vector<float>(16000, 0.1f)));
    ASSERT_TRUE(writer.finalize());
  }

  // Starts session `id`'s run, each in a registry of its own.
  void start(const std::string& id, BatchProvider provider, const std::string& base, BatchRunLimits limits) {
    TranscriptionParams params;
    params.session_id = id;
    params.provider = provider;
    params.file_path = recording_.string();
    params.base_url = base;
    params.api_key = "key";
    auto registry = registries_.emplace_back(std::make_shared<BatchSessionRegistry>());
    BatchRun body = [params](BatchEventSink sink) { return transcribe_batch(params, {}, std::move(sink)); };
    started_[id] = std::chrono::steady_clock::now();
    auto starting = [&]() -> async::Task<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      EXPECT_TRUE(start_batch_session(executor, registry, id, false, std::nullopt, body, recorder_.emit(), limits));
    };
    runtime_.block_on(starting());
  }
  // Waits (at most 10 s) for session `id` to fail; how long it ran.
  std::optional<std::pair<batch::Failed, std::chrono::milliseconds>> failure(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      if (auto failed = recorder_.failure(id)) {
        const auto ran = std::chrono::steady_clock::now() - started_[id];
        return std::pair{*failed, std::chrono::duration_cast<std::chrono::milliseconds>(ran)};
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // The runs' connections close within 4 s (a stream task gets 2 s to stop, and a transfer notices
  // its end within about a second).
  static bool closes(const LoopbackHttpServer& server) {
    for (int i = 0; i < 400 && server.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
    return server.open_connections() == 0;
  }
  std::size_t registered() const {
    std::size_t n = 0;
    for (const auto& registry : registries_) n += registry->size();
    return n;
  }

  test_support::TempDir dir_;
  std::filesystem::path recording_ = dir_.path() / "rec.wav";
  Recorder recorder_;
  std::map<std::string, std::chrono::steady_clock::time_point> started_;
  std::vector<std::shared_ptr<BatchSessionRegistry>> registries_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

// An OpenAI-style stream of text deltas that does not end (20,000 deltas a millisecond apart).
FakeReply endless_deltas(const RecordedRequest&) {
  FakeReply reply{.headers = {{"content-type", "text/event-stream"}}, .stall_after_pieces = true};
  const std::string frame =
      R"(data: {"type":"transcript.text.delta","delta":")" + std::string(100, 'w') + "\"}\n\n";
  reply.pieces.assign(20'000, test_support::FakePiece{frame, 1ms});
  return reply;
}

TEST_F(ProviderRun, AnEndlessStreamEndsAtTheDeadlineWithAFewEventsASecond) {
  LoopbackHttpServer server({}, endless_deltas);
  start("s1", BatchProvider::openai, server.url("/v1"),
        {.deadline = 600ms, .max_text_bytes = 64 << 20, .progress_interval = 50ms});
  const auto failed = failure("s1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->first.code, BatchErrorCode::timed_out);
  EXPECT_EQ(failed->first.error, batch_deadline_error(600ms));
  EXPECT_LT(failed->second, 3s);
  // 600 ms at one progress event per 50 ms; far fewer than the deltas that arrived.
  const auto events = recorder_.taken();
  EXPECT_GE(progress_count(events), 3u);
  EXPECT_LE(progress_count(events), 14u);
  EXPECT_TRUE(std::holds_alternative<batch::Failed>(events.back()));
  EXPECT_TRUE(closes(server));
  EXPECT_EQ(registered(), 0u);
}

TEST_F(ProviderRun, AnEndlessStreamEndsAtItsTextBoundBeforeSendingMore) {
  LoopbackHttpServer server({}, endless_deltas);
  start("s1", BatchProvider::openai, server.url("/v1"),
        {.deadline = 60s, .max_text_bytes = 8 * 1024, .progress_interval = 50ms});
  const auto failed = failure("s1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->first.code, BatchErrorCode::unknown);
  EXPECT_EQ(failed->first.error, batch_text_limit_error(8 * 1024));
  EXPECT_LT(failed->second, 5s);
  {
    std::lock_guard lock(recorder_.mutex);
    for (auto size : recorder_.sizes) EXPECT_LE(size, 8u * 1024 + 200);
  }
  EXPECT_TRUE(closes(server));
  EXPECT_EQ(registered(), 0u);
}

TEST_F(ProviderRun, SilentProvidersOfEveryRouteEndAtTheDeadline) {
  const std::string sse_comment = ":\n\n";
  struct Case {
    std::string id;
    BatchProvider provider;
    std::string path;
    LoopbackHttpServer::Handler handler;
    async::Duration deadline = 500ms;
  };
  const std::vector<Case> cases = {
      // No answer at all, on the streamed, the local server's and the direct route.
      {"openai", BatchProvider::openai, "/v1", [](const RecordedRequest&) { return FakeReply{.stall = true}; }},
      {"whispercpp", BatchProvider::whispercpp, "", [](const RecordedRequest&) { return FakeReply{.stall = true}; }},
      {"deepgram", BatchProvider::deepgram, "/v1", [](const RecordedRequest&) { return FakeReply{.stall = true}; }},
      // A stream that answered its head and then sends only comments.
      {"openai-comments", BatchProvider::openai, "/v1",
       [=](const RecordedRequest&) {
         FakeReply reply{.headers = {{"content-type", "text/event-stream"}}, .stall_after_pieces = true};
         reply.pieces.assign(400, test_support::FakePiece{sse_comment, 5ms});
         return reply;
       }},
      // A job that is processing for ever (its upload waits a second for "100 Continue" first).
      {"assemblyai", BatchProvider::assemblyai, "",
       [](const RecordedRequest& request) {
         if (request.target == "/v2/upload") return FakeReply{.body = R"({"upload_url":"http://127.0.0.1:9/a"})"};
         if (request.target == "/v2/transcript") return FakeReply{.body = R"({"id":"j1","status":"queued"})"};
         return FakeReply{.body = R"({"id":"j1","status":"processing"})"};
       },
       2s},
  };
  std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
  // All at once: each run waits out its own deadline.
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Options{}, c.handler));
    start(c.id, c.provider, servers.back()->url(c.path), {.deadline = c.deadline});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const auto failed = failure(cases[i].id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->first.code, BatchErrorCode::timed_out);
    EXPECT_EQ(failed->first.error, batch_deadline_error(cases[i].deadline));
    EXPECT_GE(failed->second, cases[i].deadline - 50ms);
    EXPECT_LT(failed->second, cases[i].deadline + 2s);
    EXPECT_FALSE(servers[i]->requests().empty());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(closes(*servers[i])) << cases[i].id;
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace transcription_plugin
