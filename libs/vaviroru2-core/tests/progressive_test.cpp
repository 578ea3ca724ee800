// The streamed route on the paused clock with scripted streams: how a run ends (result, silence,
// errors, a slow sink, a refused start), two runs at once, the segmented stream's times, progress,
// heartbeats and time limit, and the accumulators.
#include "vaviroru2-core/openai_progressive.hpp"
#include "vaviroru2-core/progressive_actor.hpp"
#include "vaviroru2-core/run.hpp"

#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>

#include <gtest/gtest.h>

#include <map>

#include <deque>
#include <thread>

namespace vaviroru2_core {
namespace {

using namespace std::chrono_literals;
using namespace tessarin_interface;
using tessarin_client::BatchEventStreamPtr;
using tessarin_client::BatchStreamItem;
using tessarin_client::SttClientError;
namespace events = tessarin_interface::batch_stream_event;
using Kind = BatchRunError::Kind;

// An item after a pause; no item at all means the stream ends.
struct Step {
  async::Duration pause{0};
  std::optional<BatchStreamItem> item;
};

class ScriptedStream final : public tessarin_client::BatchEventStream {
 public:
  explicit ScriptedStream(std::vector<Step> steps, std::shared_ptr<bool> dropped = {})
      : steps_(steps.begin(), steps.end()), dropped_(std::move(dropped)) {}
  ~ScriptedStream() override {
    if (dropped_) *dropped_ = true;
  }
  async::Task<std::optional<BatchStreamItem>> next() override {
    if (steps_.empty()) co_return std::nullopt;
    auto step = std::move(steps_.front());
    steps_.pop_front();
    if (step.pause > 0s) co_await async::sleep(step.pause);
    co_return std::move(step.item);
  }

 private:
  std::deque<Step> steps_;
  std::shared_ptr<bool> dropped_;
};

BatchStreamItem progress(double p, std::string text) { return BatchStreamEvent{events::Progress{p, text}}; }
BatchStreamItem result(std::string text, std::vector<BatchWord> words = {}) {
  BatchResponse response;
  response.metadata = nlohmann::json::object();
  response.results.channels.push_back(BatchChannel{{BatchAlternatives{text, 1.0, std::move(words)}}});
  return BatchStreamEvent{events::Result{std::move(response)}};
}

class RecordingSink final : public BatchProgressSink {
 public:
  void emit(std::string_view run, const BatchStreamEvent& event) override {
    runs.emplace_back(run);
    seen.push_back(event);
  }
  bool cancelled() const override { return false; }
  std::vector<std::string> runs;
  std::vector<BatchStreamEvent> seen;
};

// An engine that opens `steps` as its stream (or fails to start with `start_error`).
EngineStreamTasks scripted_engine(std::vector<Step> steps, std::optional<SttClientError> start_error = {},
                                  std::shared_ptr<bool> dropped = {}) {
  return [=](ProgressiveEngine) -> EngineStreamTask {
    return [=](ProgressiveStartArgs args, BatchActorRef actor, StopReceiver stop) -> async::Task<void> {
      if (start_error) {
        fail_progressive_start(actor, *args.start_notifier, args.provider, *start_error, "test start");
        co_return;
      }
      args.start_notifier->deliver(StartOutcome{});
      BatchEventStreamPtr stream = std::make_unique<ScriptedStream>(steps, dropped);
      auto driving = drive_progressive_stream(std::move(stream), args.provider, "test progressive batch",
                                              std::move(stop), std::move(actor));
      co_await std::move(driving);
    };
  };
}

ProgressiveStartArgs start_args(std::shared_ptr<RecordingSink> sink, std::string job = "s1") {
  ProgressiveStartArgs args;
  args.provider = "openai";
  args.job_id = std::move(job);
  args.sink = std::move(sink);
  return args;
}

std::expected<BatchRunOutput, BatchRunError> run(std::vector<Step> steps, std::shared_ptr<RecordingSink> sink = {},
                                                 std::optional<SttClientError> start_error = {}) {
  if (!sink) sink = std::make_shared<RecordingSink>();
  std::optional<std::expected<BatchRunOutput, BatchRunError>> outcome;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto running = run_batch_actor(start_args(sink), scripted_engine(std::move(steps), start_error));
    outcome = co_await std::move(running);
  }());
  return std::move(*outcome);
}

TEST(ProgressiveRun, EventsReachTheSinkAndTheResultEndsTheRun) {
  auto sink = std::make_shared<RecordingSink>();
  auto outcome = run({{1s, progress(0.2, "Hel")}, {1s, progress(0.4, "Hello")}, {1s, result("Hello")}}, sink);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->session_id, "s1");
  EXPECT_EQ(outcome->mode, BatchRunMode::streamed);
  EXPECT_EQ(outcome->response.results.channels[0].alternatives[0].transcript, "Hello");
  EXPECT_EQ(sink->seen.size(), 3u);
  EXPECT_EQ(sink->runs, (std::vector<std::string>{"s1", "s1", "s1"}));
}

TEST(ProgressiveRun, HowARunEnds) {
  const auto auth = SttClientError::unexpected_status(401, "Unauthorized");
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<Kind> error;
    std::string text;
  } cases[] = {
      {"29 s of silence is fine", {{29s, progress(0.1, "a")}, {29s, result("a")}}, std::nullopt, ""},
      {"30 s is not", {{1s, progress(0.1, "a")}, {30s, result("a")}}, Kind::ProgressiveStreamTimeout,
       "Timed out waiting for progressive batch stream response."},
      {"an end without a result", {{1s, progress(0.1, "a")}}, Kind::ProgressiveStoppedWithoutCompletionSignal,
       "Progressive batch stream stopped without reporting completion."},
      {"a client error", {{1s, BatchStreamItem(std::unexpected(auth))}}, Kind::ProgressiveStreamError,
       "Authentication failed. Please check your API key in settings."},
      {"a provider's error event",
       {{1s, BatchStreamItem(BatchStreamEvent{events::Error{std::nullopt, "rate limit hit", "openai"}})}},
       Kind::ProgressiveStreamError,
       "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again."},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.steps);
    if (!c.error) {
      EXPECT_TRUE(outcome) << c.name;
      continue;
    }
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind, *c.error) << c.name;
    EXPECT_EQ(outcome.error().to_string(), c.text) << c.name;
  }
}

// A sink that holds the actor for 2 s of the clock: the delivery is not acknowledged within 1 s, the
// actor is killed without its stop step, and the run ends without a status.
class SlowSink final : public BatchProgressSink {
 public:
  void emit(std::string_view, const BatchStreamEvent&) override {
    async::Clock::global().advance(2s);
    std::this_thread::sleep_for(200ms);  // the driver's thread sees the limit pass meanwhile
  }
  bool cancelled() const override { return false; }
};

TEST(ProgressiveRun, ASinkSlowerThanTheAcknowledgementLimitEndsTheRunWithoutStatus) {
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  async::testing::PausedClock paused;
  auto args = start_args(nullptr, "slow");
  args.sink = std::make_shared<SlowSink>();
  auto running = run_batch_actor(std::move(args), scripted_engine({{0s, progress(0.1, "a")}, {0s, result("a")}}));
  auto outcome = runtime.block_on(std::move(running));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, Kind::ProgressiveFinishedWithoutStatus);
}

TEST(ProgressiveRun, ARefusedStartFailsTheRunWithTheUsersText) {
  auto outcome = run({}, {}, SttClientError::unexpected_status(401, "bad key"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, Kind::ProgressiveStartFailed);
  EXPECT_EQ(outcome.error().to_string(), "Authentication failed. Please check your API key in settings.");
  EXPECT_EQ(batch_error_code(outcome.error().kind), BatchErrorCode::progressive_start_failed);
}

TEST(ProgressiveRun, TwoRunsAtOnceAndADroppedRunStopsItsStream) {
  auto first_sink = std::make_shared<RecordingSink>();
  auto second_sink = std::make_shared<RecordingSink>();
  auto dropped = std::make_shared<bool>(false);
  // Both at once: each has its own actor, so neither is refused.
  std::vector<std::expected<BatchRunOutput, BatchRunError>> outcomes;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto one = async::spawn(run_batch_actor(start_args(first_sink, "a"), scripted_engine({{5s, result("one")}})));
    auto two = async::spawn(run_batch_actor(start_args(second_sink, "b"), scripted_engine({{3s, result("two")}})));
    auto first = co_await one.join();
    auto second = co_await two.join();
    outcomes.push_back(std::move(*first));
    outcomes.push_back(std::move(*second));
  }());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_TRUE(outcomes[1]);
  EXPECT_EQ(outcomes[0]->session_id, "a");
  EXPECT_EQ(outcomes[1]->response.results.channels[0].alternatives[0].transcript, "two");

  // A run whose wait is dropped: its actor stops and the stream (still silent) is dropped.
  async::testing::run_paused([&]() -> async::Task<void> {
    auto running = run_batch_actor(start_args(first_sink), scripted_engine({{25s, result("late")}}, {}, dropped));
    auto raced = co_await async::select(std::move(running), async::sleep(10s));
    EXPECT_EQ(raced.index(), 1u);
    co_await async::sleep(5s);
  }());
  EXPECT_TRUE(*dropped);
}

// Segments: each opener call gives the next scripted stream, after `open_pause`.
SegmentOpener scripted_opener(std::vector<std::vector<Step>> segments, async::Duration open_pause = 0s,
                              std::shared_ptr<int> opened = std::make_shared<int>(0)) {
  auto queue = std::make_shared<std::deque<std::vector<Step>>>(segments.begin(), segments.end());
  return [=](std::filesystem::path) -> async::Task<std::expected<BatchEventStreamPtr, SttClientError>> {
    ++*opened;
    if (open_pause > 0s) co_await async::sleep(open_pause);
    auto steps = std::move(queue->front());
    queue->pop_front();
    co_return BatchEventStreamPtr(std::make_unique<ScriptedStream>(std::move(steps)));
  };
}

SplitUpload fake_split(std::size_t segments, std::filesystem::path& dir) {
  auto temp = create_batch_temp_dir("/nowhere/x.wav").value();
  dir = temp.path();
  SplitUpload split{{}, std::move(temp)};
  for (std::size_t i = 0; i < segments; ++i) split.segments.push_back(dir / ("segment-000" + std::to_string(i) + ".mp3"));
  return split;
}

std::vector<BatchStreamItem> read_all(BatchEventStreamPtr stream) {
  std::vector<BatchStreamItem> items;
  async::testing::run_paused([&]() -> async::Task<void> {
    while (auto item = co_await stream->next()) items.push_back(std::move(*item));
    stream.reset();
  }());
  return items;
}

BatchWord word(std::string text, double start, double end) { return BatchWord{text, start, end, 1.0}; }

TEST(SegmentedStream, ShiftsTimesScalesProgressAndClosesWithOneResult) {
  std::filesystem::path dir;
  auto split = fake_split(2, dir);
  auto stream = segmented_batch_stream(
      std::move(split), {25, 0}, audio_utils::Duration{40, 0}, nullptr,
      scripted_opener({{{0s, progress(0.5, "one")}, {0s, result("one", {word("one", 1, 2)})}},
                       {{0s, progress(2.0, "two")}, {0s, result(" two ", {word("two", 3, 4)})}}}));
  auto items = read_all(std::move(stream));
  ASSERT_EQ(items.size(), 3u);
  const auto& first = std::get<events::Progress>(*items[0]);
  EXPECT_DOUBLE_EQ(first.percentage, 0.25);
  const auto& second = std::get<events::Progress>(*items[1]);
  EXPECT_DOUBLE_EQ(second.percentage, 1.0);  // clamped
  EXPECT_EQ(second.partial_text, "one two");
  const auto& closing = std::get<events::Result>(*items[2]).response;
  const auto& alternative = closing.results.channels[0].alternatives[0];
  EXPECT_EQ(alternative.transcript, "one two");
  ASSERT_EQ(alternative.words.size(), 2u);
  EXPECT_DOUBLE_EQ(alternative.words[1].start, 28);
  EXPECT_DOUBLE_EQ(alternative.words[1].end, 29);
  EXPECT_EQ(closing.metadata["duration"], 40.0);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SegmentedStream, HeartbeatsWhileARequestPendsAndAStalledRequestEnds) {
  std::filesystem::path dir;
  auto items = read_all(segmented_batch_stream(fake_split(2, dir), {25, 0}, std::nullopt, nullptr,
                                               scripted_opener({{{0s, result("a")}}, {{0s, result("b")}}}, 25s)));
  // Two heartbeats (at 10 s and 20 s) before each segment's stream opens at 25 s.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_DOUBLE_EQ(std::get<events::Progress>(*items[0]).percentage, 0);
  EXPECT_DOUBLE_EQ(std::get<events::Progress>(*items[2]).percentage, 0.5);
  EXPECT_EQ(std::get<events::Progress>(*items[2]).partial_text, "a");
  EXPECT_TRUE(std::holds_alternative<events::Result>(*items[4]));

  // A request that never answers ends the stream once the segment's time limit (900 s) has passed.
  auto stalled = read_all(segmented_batch_stream(fake_split(1, dir), {25, 0}, std::nullopt, nullptr,
                                                 scripted_opener({{{0s, result("a")}}}, 100h)));
  ASSERT_FALSE(stalled.empty());
  EXPECT_EQ(stalled.size(), 90u);  // heartbeats at 10 s to 890 s, then the failure
  EXPECT_FALSE(stalled.back().has_value());
  EXPECT_TRUE(stalled.back().error().to_string().starts_with("http request timed out"));
}

TEST(StreamAccumulator, BuildsChannelsFromPiecesWhenNoResultCame) {
  StreamAccumulator accumulator;
  auto piece = [](std::int32_t channel, double start, bool finalize, std::string text, std::vector<StreamWord> words) {
    TranscriptResponse r;
    r.start = start;
    r.duration = 2;
    r.from_finalize = finalize;
    r.channel_index = {channel, 2};
    r.channel.alternatives.push_back(StreamAlternatives{text, std::move(words), 0.5});
    return BatchStreamEvent{events::Segment{StreamResponse{r}, 0}};
  };
  accumulator.push(piece(0, 0, false, "hi", {{"hi", 0, 1, 0.5}}));
  accumulator.push(piece(0, 0, false, "hi", {{"hi", 0, 1, 0.5}}));  // duplicate word, same text
  accumulator.push(piece(1, 3, false, "there", {{"there", 3, 4, 0.5}}));
  auto output = std::move(accumulator).finish("run");
  ASSERT_EQ(output.response.results.channels.size(), 2u);
  EXPECT_EQ(output.response.results.channels[0].alternatives[0].transcript, "hi");
  EXPECT_EQ(output.response.results.channels[0].alternatives[0].words.size(), 1u);
  EXPECT_EQ(output.response.results.channels[1].alternatives[0].words[0].channel, 1);
  EXPECT_EQ(output.response.metadata["duration"], 5.0);
  EXPECT_EQ(output.mode, BatchRunMode::streamed);
}

// The whole run, by route, over a generated recording and fake routes.
class BatchRun : public testing::Test {
 protected:
  BatchRunOutcome run_with(BatchProvider provider, std::optional<std::string> model = {}, std::string base = {},
                           std::string file = {}) {
    BatchRunParams params;
    params.session_id = "session-1";
    params.provider = provider;
    params.model = std::move(model);
    params.base_url = std::move(base);
    params.file_path = file.empty() ? recording_.string() : file;
    auto routes = default_batch_run_routes();
    routes.engines = scripted_engine({{1s, progress(0.5, "hi")}, {1s, result("hi")}});
    routes.direct = [this](BatchRunParams p, ListenParams listen, tessarin_client::AdapterKind kind)
        -> async::Task<BatchRunOutcome> {
      direct_kind_ = kind;
      EXPECT_EQ(listen.sample_rate, 16000u);
      EXPECT_EQ(listen.channels, 2);
      BatchResponse response;
      co_return BatchRunOutput{p.session_id, response, BatchRunMode::direct};
    };
    routes.post_process = [this](const BatchRunParams&, const ListenParams&, BatchResponse& response,
                                 BatchProgressSinkRef) -> async::Task<void> {
      ++post_processed_;
      response.metadata["adjusted"] = true;
      co_return;
    };
    std::optional<BatchRunOutcome> outcome;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto running = run_batch_transcription(std::move(params), sink_, std::move(routes));
      outcome = co_await std::move(running);
    }());
    return std::move(*outcome);
  }

  void SetUp() override {
    auto writer = audio_utils::WavWriter::create(recording_, {.channels = 2, .sample_rate = 16000}).value();
    std::vector<float> samples(3200, 0.1f);
    ASSERT_TRUE(writer.write_floats(samples));
    ASSERT_TRUE(writer.finalize());
  }

  test_support::TempDir dir_;
  std::filesystem::path recording_ = dir_.path() / "rec.wav";
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::optional<tessarin_client::AdapterKind> direct_kind_;
  int post_processed_ = 0;
};

TEST_F(BatchRun, RoutesByProviderAndAdjustsOnlySuccessfulTranscripts) {
  auto streamed = run_with(BatchProvider::openai);
  ASSERT_TRUE(streamed) << streamed.error().to_string();
  EXPECT_EQ(streamed->mode, BatchRunMode::streamed);
  EXPECT_EQ(streamed->session_id, "session-1");
  EXPECT_EQ(streamed->response.metadata["adjusted"], true);
  EXPECT_EQ(sink_->runs.front(), "session-1");

  auto direct = run_with(BatchProvider::openai, "whisper-1");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->mode, BatchRunMode::direct);
  EXPECT_EQ(direct_kind_, tessarin_client::AdapterKind::openai);
  EXPECT_EQ(post_processed_, 2);

  auto refused = run_with(BatchProvider::dashscope);
  EXPECT_EQ(refused.error().to_string(), "dashscope does not support batch transcription");
  // The on-device routes run their engines, whose bridges refuse every channel on this platform (the
  // identical second channel is dropped).
  EXPECT_EQ(run_with(BatchProvider::sorvel).error().to_string(), "Missing Sorvel model.");
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto sorvel = run_with(BatchProvider::sorvel, "sorvel-parakeet-batch");
  base::log::set_subscriber(previous);
  EXPECT_EQ(sorvel.error().to_string(), "Sorvel failed to transcribe all 1 audio channel(s).");
  // The route's own events record the session's span (its blocking-pool jobs run outside it).
  std::map<std::string, std::vector<std::string>> spans;
  for (const auto& event : capture->events()) spans[event.name] = event.spans;
  EXPECT_EQ(spans["sorvel_batch_start"], std::vector<std::string>{"session"});
  EXPECT_EQ(spans["batch_operation_failed"], std::vector<std::string>{"session"});
  EXPECT_EQ(sorvel.error().kind, Kind::DirectRequestFailed);
  EXPECT_EQ(post_processed_, 2);
}

TEST_F(BatchRun, AnUnreadableFileFailsBeforeTheProviderIsLookedAt) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto missing = run_with(BatchProvider::dashscope, {}, {}, (dir_.path() / "gone.wav").string());
  base::log::set_subscriber(previous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::AudioMetadataReadFailed);
  EXPECT_EQ(missing.error().to_string(), "Audio file not found. The recording may have been moved or deleted.");
  EXPECT_TRUE(capture->contains("batch_operation_failed"));
  EXPECT_TRUE(capture->events().at(0).spans.empty());  // before any route
}

}  // namespace
}  // namespace vaviroru2_core
