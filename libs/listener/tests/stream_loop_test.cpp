// The stream loop and the finalize loop on the paused clock, with a scripted source and listener.
#include <gtest/gtest.h>

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <async/testing.hpp>

#include "listener/finalize.hpp"
#include "listener/response_times.hpp"
#include "listener/stream_loop.hpp"
#include "scripted.hpp"

namespace listener::testing {
namespace {

struct LoopRun {
  std::vector<StreamResponse> result;
  std::vector<std::string> seen;
  std::vector<StreamResponse> delivered;
  int finalize_requests = 0;
};

// Runs the loop with `script` feeding the source (and firing `shutdown` when it wants).
template <class Script>
async::Task<LoopRun> run_loop(ScriptedListener& listener, Script script, std::uint64_t expected = 1,
                              double offset = 0) {
  ScriptedSource source;
  CountingHandle handle(expected);
  auto [shutdown_tx, shutdown_rx] = shutdown_signal();
  auto loop = listener_stream_loop(source, handle, listener, std::move(shutdown_rx), offset, 1234);
  auto task = async::spawn(std::move(loop));
  co_await script(source, shutdown_tx);
  auto joined = co_await task.join();
  co_return LoopRun{std::move(*joined), listener.seen, listener.delivered, handle.requests};
}

TEST(StreamLoop, DeliversShiftedStampedResponsesInOrderThenFinalizesOnShutdown) {
  ScriptedListener listener;
  auto run = async::testing::run_paused(run_loop(
      listener,
      [](ScriptedSource& source, ShutdownSender& shutdown) -> async::Task<void> {
        source.feed(transcript("one", 1));
        source.feed(transcript("two", 2));
        co_await async::sleep(10s);
        shutdown.fire();
        co_await async::sleep(1s);
        source.feed(transcript("last", 3, true));
      },
      1, 100.0));
  EXPECT_EQ(run.seen, (std::vector<std::string>{"one@0", "two@0"}));
  const auto& first = std::get<TranscriptResponse>(run.delivered[0]);
  EXPECT_DOUBLE_EQ(first.start, 101);
  EXPECT_DOUBLE_EQ(first.channel.alternatives[0].words[0].end, 101.5);
  EXPECT_EQ(first.metadata.extra->at("started_unix_millis"), 1234);
  EXPECT_EQ(texts_of(run.result), (std::vector<std::string>{"last"}));
  EXPECT_DOUBLE_EQ(std::get<TranscriptResponse>(run.result[0]).start, 103);
  EXPECT_EQ(run.finalize_requests, 1);
}

TEST(StreamLoop, ADroppedShutdownSenderAlsoFinalizes) {
  ScriptedListener listener;
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender& shutdown) -> async::Task<void> {
        { auto dropped = std::move(shutdown); }
        co_await async::sleep(1s);
        source.end();
      }));
  EXPECT_TRUE(run.result.empty());
  EXPECT_EQ(run.finalize_requests, 1);
}

struct EndCase {
  const char* name;
  async::Duration silence;
  int how;  // 0 a response after the silence, 1 an error, 2 the end
  std::vector<std::string> seen;
};

class StreamLoopEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamLoopEnds, TellsTheListenerOnceAndReturnsNothing) {
  const auto c = GetParam();
  ScriptedListener listener;
  auto run = async::testing::run_paused(
      run_loop(listener, [c](ScriptedSource& source, ShutdownSender&) -> async::Task<void> {
        source.feed(transcript("first"));
        co_await async::sleep(c.silence);
        if (c.how == 0) source.feed(transcript("late"));
        if (c.how == 1) source.feed(std::unexpected(std::string("Connection(reset)")));
        if (c.how == 2) source.end();
        co_await async::sleep(1000s);  // a second silence: times out unless the loop ended
      }));
  EXPECT_EQ(run.seen, c.seen);
  EXPECT_TRUE(run.result.empty());
  EXPECT_EQ(run.finalize_requests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamLoopEnds,
    ::testing::Values(EndCase{"silent899sThenAResponse", 899s, 0, {"first@0", "late@8990", "timeout@17990"}},
                      EndCase{"silent901s", 901s, 0, {"first@0", "timeout@9000"}},
                      EndCase{"streamError", 10s, 1, {"first@0", "error: Connection(reset)"}},
                      EndCase{"streamEnd", 10s, 2, {"first@0", "ended"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamLoop, AListenerSlowerThanOneSecondIsKilledAndTheLoopEnds) {
  CapturedLog log;
  ScriptedListener listener;
  listener.ack_delay = 1200ms;
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender&) -> async::Task<void> {
        source.feed(transcript("a"));
        source.feed(transcript("b"));
        co_await async::sleep(5s);
      }));
  EXPECT_EQ(run.seen, (std::vector<std::string>{"a@0", "killed"}));
  EXPECT_TRUE(run.result.empty());
  EXPECT_EQ(log.names(), (std::vector<std::string>{"provider_response_ack_timed_out"}));
}

TEST(StreamLoop, OneResponseAtATimeForAListenerThatTakesJustUnderASecond) {
  ScriptedListener listener;
  listener.ack_delay = 900ms;
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender& shutdown) -> async::Task<void> {
        for (int i = 0; i < 10; ++i) source.feed(transcript(std::to_string(i)));
        co_await async::sleep(9500ms);
        shutdown.fire();
        source.end();
      }));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(std::to_string(i) + "@" + std::to_string(9 * i));
  EXPECT_EQ(run.seen, expected);
}

TEST(StreamLoop, ShutdownWhileAwaitingTheReplyFinalizesWithThatResponseFirst) {
  ScriptedListener listener;
  listener.ack_delay = 800ms;
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender& shutdown) -> async::Task<void> {
        source.feed(transcript("unacknowledged"));
        co_await async::sleep(100ms);
        shutdown.fire();
        source.feed(transcript("final", 0, true));
      }));
  EXPECT_EQ(texts_of(run.result), (std::vector<std::string>{"unacknowledged", "final"}));
}

// The listener handled the response and then stopped, but the loop sees the order before the reply.
class HandledThenStopping final : public StreamLoopListener {
 public:
  explicit HandledThenStopping(ShutdownSender& shutdown) : shutdown_(shutdown) {}
  async::Task<Delivery> deliver(StreamResponse, async::Duration) override {
    shutdown_.note_acknowledged();
    shutdown_.fire();
    co_await async::sleep(std::chrono::hours(1));  // the reply's waiter runs too late
    co_return Delivery::acknowledged;
  }
  void stream_error(std::string) override {}
  void stream_ended() override {}
  void stream_timeout() override {}
  void kill() override {}

 private:
  ShutdownSender& shutdown_;
};

TEST(StreamLoop, AReplyThatCameWithTheOrderWinsSoTheResponseIsNotFinalizedAgain) {
  auto texts = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    ScriptedSource source;
    CountingHandle handle(1);
    auto [tx, rx] = shutdown_signal();
    HandledThenStopping listener(tx);
    source.feed(transcript("handled"));
    source.feed(transcript("final", 0, true));
    auto last = co_await listener_stream_loop(source, handle, listener, std::move(rx), 0, 1);
    co_return texts_of(last);
  }());
  EXPECT_EQ(texts, (std::vector<std::string>{"final"}));
}

TEST(StreamLoop, ADroppedReplyWithoutTheOrderToFinishEndsTheLoop) {
  CapturedLog log;
  ScriptedListener listener;
  listener.drop_replies = true;
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender&) -> async::Task<void> {
        source.feed(transcript("a"));
        co_await async::sleep(1s);
      }));
  EXPECT_TRUE(run.result.empty());
  EXPECT_EQ(run.finalize_requests, 0);
  EXPECT_EQ(log.names(), (std::vector<std::string>{"actor_gone_breaking_stream_loop"}));
}

TEST(StreamLoop, ARequestRefusedByAListenerThatIsAboutToStopIsFinalizedFirst) {
  ScriptedListener listener;
  listener.drop_replies = true;  // the mailbox refuses: the stop was asked, not yet taken
  auto run = async::testing::run_paused(
      run_loop(listener, [](ScriptedSource& source, ShutdownSender& shutdown) -> async::Task<void> {
        source.feed(transcript("refused"));
        co_await async::sleep(300ms);
        shutdown.fire();  // the stop is taken
        source.feed(transcript("final", 0, true));
      }));
  EXPECT_EQ(texts_of(run.result), (std::vector<std::string>{"refused", "final"}));
}

// A listener actor that is stopped while a response waits in its mailbox: its stop hook fires the
// order to finish before the queued request is dropped, so the loop finalizes with that response.
struct Response {
  StreamResponse response;
  actor::ReplyPort<std::monostate> reply;
};
struct Block {
  async::Duration d;
};
using TestMsg = std::variant<Response, Block>;
struct TestState {
  std::shared_ptr<std::optional<ShutdownSender>> shutdown;
};
struct StoppingListener : actor::Actor<TestMsg, TestState, std::shared_ptr<std::optional<ShutdownSender>>> {
  async::Task<actor::Result<TestState>> on_start(actor::ActorRef<TestMsg>,
                                                 std::shared_ptr<std::optional<ShutdownSender>> s) override {
    co_return TestState{std::move(s)};
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<TestMsg>, TestMsg msg, TestState&) override {
    if (auto* block = std::get_if<Block>(&msg)) co_await async::sleep(block->d);
    if (auto* r = std::get_if<Response>(&msg)) (void)std::move(r->reply).send(std::monostate{});
    co_return actor::Result<>{};
  }
  void on_stop_taken(actor::ActorRef<TestMsg>, TestState& state) override {
    if (*state.shutdown) (*state.shutdown)->fire();
  }
};

TEST(StreamLoop, AListenerStoppedWithTheResponseQueuedFinalizesWithItOnce) {
  auto result = async::testing::run_paused([]() -> async::Task<std::vector<StreamResponse>> {
    auto [tx, rx] = shutdown_signal();
    auto holder = std::make_shared<std::optional<ShutdownSender>>(std::move(tx));
    auto spawned = co_await actor::spawn(std::nullopt, StoppingListener{}, holder);
    auto ref = spawned->actor;
    ActorStreamListener<TestMsg> port(ref, {
        [](StreamResponse r, actor::ReplyPort<std::monostate> p) { return TestMsg{Response{std::move(r), std::move(p)}}; },
        [](std::string) { return TestMsg{Block{}}; }, [] { return TestMsg{Block{}}; }, [] { return TestMsg{Block{}}; }});
    ScriptedSource source;
    CountingHandle handle(1);
    (void)ref.cast(Block{300ms});  // the response waits behind this
    auto loop = listener_stream_loop(source, handle, port, std::move(rx), 0, 1);
    auto task = async::spawn(std::move(loop));
    source.feed(transcript("queued"));
    co_await async::sleep(100ms);
    ref.stop();
    co_await async::sleep(400ms);
    source.feed(transcript("final", 0, true));
    auto joined = co_await task.join();
    co_return std::move(*joined);
  }());
  EXPECT_EQ(texts_of(result), (std::vector<std::string>{"queued", "final"}));
}

// The same with a request that holds the loop's response: a response still queued at the stop heads
// the final list, and one the listener took out before it stopped (without a reply) is not given again.
struct HeldRequest {
  HeldResponse response;
  actor::ReplyPort<std::monostate> reply;
};
using HeldMsg = std::variant<HeldRequest, Block>;
struct HoldingListener : actor::Actor<HeldMsg, TestState, std::shared_ptr<std::optional<ShutdownSender>>> {
  async::Task<actor::Result<TestState>> on_start(actor::ActorRef<HeldMsg>,
                                                 std::shared_ptr<std::optional<ShutdownSender>> s) override {
    co_return TestState{std::move(s)};
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<HeldMsg> self, HeldMsg msg, TestState&) override {
    if (auto* block = std::get_if<Block>(&msg)) co_await async::sleep(block->d);
    if (auto* r = std::get_if<HeldRequest>(&msg)) {
      r->response->reset();  // handled; the listener stops before it replies
      self.stop();
    }
    co_return actor::Result<>{};
  }
  void on_stop_taken(actor::ActorRef<HeldMsg>, TestState& state) override {
    if (*state.shutdown) (*state.shutdown)->fire();
  }
};

TEST(StreamLoop, AHeldResponseIsFinalizedOnlyWhenTheListenerNeverTookIt) {
  struct Case {
    bool queued_at_stop;
    std::vector<std::string> texts;
  };
  for (const auto& c : {Case{true, {"held", "final"}}, Case{false, {"final"}}}) {
    auto result = async::testing::run_paused([](bool queued_at_stop) -> async::Task<std::vector<StreamResponse>> {
      auto [tx, rx] = shutdown_signal();
      auto holder = std::make_shared<std::optional<ShutdownSender>>(std::move(tx));
      auto spawned = co_await actor::spawn(std::nullopt, HoldingListener{}, holder);
      auto ref = spawned->actor;
      ActorStreamListener<HeldMsg>::Messages messages{
          [](StreamResponse, actor::ReplyPort<std::monostate>) { return HeldMsg{Block{}}; },  // never used
          [](std::string) { return HeldMsg{Block{}}; }, [] { return HeldMsg{Block{}}; }, [] { return HeldMsg{Block{}}; },
          [](HeldResponse r, actor::ReplyPort<std::monostate> p) { return HeldMsg{HeldRequest{std::move(r), std::move(p)}}; }};
      ActorStreamListener<HeldMsg> port(ref, std::move(messages));
      ScriptedSource source;
      CountingHandle handle(1);
      if (queued_at_stop) (void)ref.cast(Block{300ms});  // the request waits behind this
      auto loop = listener_stream_loop(source, handle, port, std::move(rx), 0, 1);
      auto task = async::spawn(std::move(loop));
      source.feed(transcript("held"));
      co_await async::sleep(100ms);
      if (queued_at_stop) ref.stop();
      co_await async::sleep(400ms);
      source.feed(transcript("final", 0, true));
      auto joined = co_await task.join();
      co_return std::move(*joined);
    }(c.queued_at_stop));
    EXPECT_EQ(texts_of(result), c.texts) << "queued at stop: " << c.queued_at_stop;
  }
}

// ---- finalize

struct FinalizeCase {
  const char* name;
  std::uint64_t expected;
  bool pending_from_finalize;  // a pending response, marked from_finalize or not
  bool with_pending;
  std::vector<int> feed;  // 1: a from_finalize transcript, 0: another response, -1: an error, -2: the end
  std::size_t collected;
  std::vector<std::string> log;
  double seconds;  // how long the call took
};

class Finalize : public ::testing::TestWithParam<FinalizeCase> {};

TEST_P(Finalize, EndsOnCountLimitTimerEndOrError) {
  const auto c = GetParam();
  CapturedLog log;
  auto [collected, seconds] = async::testing::run_paused([](FinalizeCase c) -> async::Task<std::pair<std::size_t, double>> {
    ScriptedSource source;
    for (int f : c.feed) {
      if (f == -2) source.end();
      else if (f == -1) source.feed(std::unexpected(std::string("Timeout")));
      else source.feed(transcript("r", 0, f == 1));
    }
    CountingHandle handle(c.expected);
    std::optional<StreamResponse> pending;
    if (c.with_pending) pending = transcript("pending", 0, c.pending_from_finalize);
    const auto t0 = async::Clock::global().now();
    auto list = co_await finalize_and_collect(std::move(pending), source, handle, 1, 0);
    EXPECT_EQ(handle.requests, 1);
    co_return std::pair{list.size(), seconds_since(t0)};
  }(c));
  EXPECT_EQ(collected, c.collected);
  EXPECT_EQ(log.names(), c.log);
  EXPECT_DOUBLE_EQ(seconds, c.seconds);
}

std::vector<int> repeated(std::size_t n, int v) { return std::vector<int>(n, v); }
std::vector<int> then(std::vector<int> a, int v) {
  a.push_back(v);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Finalize,
    ::testing::Values(
        FinalizeCase{"pendingIsTheFinalResult", 1, true, true, {1}, 1, {}, 0},
        FinalizeCase{"oneSocketOneResult", 1, false, false, {0, 1, 1}, 2, {"break_from_finalize"}, 0},
        FinalizeCase{"splitNeedsTwo", 2, false, true, {1, 0, 1, 0}, 4, {"break_from_finalize"}, 0},
        FinalizeCase{"splitOneIsNotEnough", 2, false, false, {1}, 1, {"break_timeout"}, 5},
        FinalizeCase{"zeroNeverOnCount", 0, false, false, {1, 1}, 2, {"break_timeout"}, 5},
        FinalizeCase{"limitCountsThePending", 1, false, true, repeated(70, 0), 64, {"final_response_limit_reached"}, 0},
        FinalizeCase{"countBeforeLimit", 1, false, false, then(repeated(63, 0), 1), 64, {"break_from_finalize"}, 0},
        FinalizeCase{"streamError", 1, false, true, {0, -1}, 2, {"break_from_finalize"}, 0},
        FinalizeCase{"streamEnd", 1, false, false, {-2}, 0, {"break_from_finalize"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Finalize, ASlowRequestIsAbandonedAfterOneSecondAndAResultAfterTheTimerIsNotRead) {
  CapturedLog log;
  auto texts = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    ScriptedSource source;
    CountingHandle handle(1, 10s);
    auto feeder = [](ScriptedSource& s) -> async::Task<void> {
      co_await async::sleep(3s);
      s.feed(transcript("in time"));
      co_await async::sleep(3100ms);  // 6.1 s: past the 1 s request and the 5 s wait
      s.feed(transcript("late", 0, true));
    };
    auto feeding = async::spawn(feeder(source));
    auto list = co_await finalize_and_collect(std::nullopt, source, handle, 1, 0);
    co_await feeding.join();
    co_return texts_of(list);
  }());
  EXPECT_EQ(texts, (std::vector<std::string>{"in time"}));
  EXPECT_EQ(log.names(), (std::vector<std::string>{"provider_finalize_timed_out", "break_timeout"}));
}

TEST(ResponseTimes, ShiftsOnlyTimesOnTheTimeLineAndKeepsOtherExtraEntries) {
  using namespace tessarin_interface;
  StreamResponse t = transcript("x", 1);
  std::get<TranscriptResponse>(t).metadata.extra = StreamExtraMembers{{"other", 1}, {"started_unix_millis", 5}};
  shift_response_times(t, 2.5);
  stamp_started_unix_millis(t, 99);
  const auto& shifted = std::get<TranscriptResponse>(t);
  EXPECT_DOUBLE_EQ(shifted.start, 3.5);
  EXPECT_DOUBLE_EQ(shifted.duration, 1);
  EXPECT_DOUBLE_EQ(shifted.channel.alternatives[0].words[0].start, 3.5);
  EXPECT_EQ(shifted.metadata.extra->at("other"), 1);
  EXPECT_EQ(shifted.metadata.extra->at("started_unix_millis"), 99);

  StreamResponse speech = SpeechStartedResponse{{0}, 1};
  StreamResponse utterance = UtteranceEndResponse{{0}, 2};
  StreamResponse error = ErrorResponse{500, "m", "p"};
  shift_response_times(speech, 1);
  shift_response_times(utterance, 1);
  shift_response_times(error, 1);
  stamp_started_unix_millis(error, 1);
  EXPECT_DOUBLE_EQ(std::get<SpeechStartedResponse>(speech).timestamp, 2);
  EXPECT_DOUBLE_EQ(std::get<UtteranceEndResponse>(utterance).last_word_end, 3);
  EXPECT_EQ(std::get<ErrorResponse>(error), (ErrorResponse{500, "m", "p"}));
}

}  // namespace
}  // namespace listener::testing
