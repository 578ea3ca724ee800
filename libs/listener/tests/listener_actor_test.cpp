// The listener actor over a scripted stream (the real stream loop over a scripted source), watched by a
// supervisor that records how it ended.
#include <gtest/gtest.h>

#include <actor/spawn.hpp>
#include <async/testing.hpp>
#include <listener-core/session/degraded.hpp>
#include <listener-core/source/pipeline.hpp>

#include "listener/listener_actor.hpp"
#include "scripted.hpp"

namespace listener::testing {
namespace {

using listener_core::ListenerAudioAck;

struct RecordingSink final : TranscriptSink {
  std::vector<std::string> words;  // texts of new final words, in order
  void emit_transcript_delta(const std::string&, transcript::TranscriptDelta d) override {
    for (auto& w : d.new_words) words.push_back(w.text);
  }
  void emit_segment_delta(const std::string&, transcript::LiveTranscriptSegmentDelta) override {}
  void emit_connection_error(const std::string&, std::string) override {}
};

// What the scripted stream is made of; lives as long as the test.
struct Stream {
  ScriptedSource source;
  CountingHandle handle{1};
  std::optional<async::MpscReceiver<tessarin_client::SingleItem>> single_rx;
  std::optional<async::MpscReceiver<tessarin_client::DualItem>> dual_rx;
  bool dual = false;
  bool refuse = false;
  bool never_ends = false;  // the stream task ignores the order to finish
};

async::Task<std::vector<StreamResponse>> stream_task(std::shared_ptr<Stream> stream, ListenerRef self,
                                                     ShutdownReceiver shutdown) {
  ActorStreamListener<ListenerMsg> port(self, listener_stream_messages());
  if (stream->never_ends) {
    co_await async::sleep(std::chrono::hours(1));
    co_return std::vector<StreamResponse>{};
  }
  auto last = co_await listener_stream_loop(stream->source, stream->handle, port, std::move(shutdown), 0, 1);
  co_return last;
}

async::Task<std::expected<ListenStreamHandles, listener_core::ListenerInitError>> start_scripted(
    std::shared_ptr<Stream> stream, ListenerRef self) {
  if (stream->refuse) {
    co_return std::unexpected(listener_core::ListenerInitError{
        DegradedError{DegradedError::Kind::AuthenticationFailed, "deepgram", {}}.to_json(), std::chrono::seconds(7),
        "listen_ws_connect_failed: refused"});
  }
  auto [tx, rx] = shutdown_signal();
  AudioSender audio = [&]() -> AudioSender {
    if (stream->dual) {
      auto [atx, arx] = async::mpsc_bounded<tessarin_client::DualItem>(kAudioQueueCapacity);
      stream->dual_rx.emplace(std::move(arx));
      return atx;
    }
    auto [atx, arx] = async::mpsc_bounded<tessarin_client::SingleItem>(kAudioQueueCapacity);
    stream->single_rx.emplace(std::move(arx));
    return atx;
  }();
  auto task = stream_task(stream, self, std::move(rx));
  co_return ListenStreamHandles{std::move(audio), async::spawn(std::move(task)), std::move(tx), "deepgram"};
}

struct Harness {
  std::shared_ptr<Stream> stream = std::make_shared<Stream>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Ended> ended = std::make_shared<Ended>();
  std::shared_ptr<listener_core::ListenerShared> shared = std::make_shared<listener_core::ListenerShared>();
  std::optional<actor::ActorRef<std::monostate>> watcher;

  async::Task<listener_core::SpawnResult<ListenerRef>> spawn() {
    auto w = co_await actor::spawn(std::nullopt, Watcher{}, ended);
    watcher = w->actor;
    listener_core::SessionChildren children;
    install_live_listener(
        children, [s = stream](ListenerArgs, ListenerRef self) { return start_scripted(s, std::move(self)); },
        [k = sink](const ListenerArgs&) -> std::shared_ptr<TranscriptSink> { return k; });
    ListenerArgs args;
    args.name = "listener_actor_s1";
    args.session_id = "s1";
    args.listener_shared = shared;
    auto spawned = co_await children.spawn_listener(*watcher, std::move(args));
    co_return spawned;
  }
};

std::optional<DegradedError> reason_of(Ended& e) {
  std::lock_guard lock(e.mutex);
  if (!e.reason) return std::nullopt;
  return listener_core::degraded_error_from_reason(*e.reason);
}

TEST(ListenerActor, AFailedStartHandsTheStartErrorToTheSpawner) {
  Harness h;
  h.stream->refuse = true;
  auto spawned = async::testing::run_paused(h.spawn());
  ASSERT_FALSE(spawned);
  const auto* init = spawned.error().error->get<listener_core::ListenerInitError>();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->retry_after, std::chrono::seconds(7));
  EXPECT_EQ(DegradedError::from_json(*init->degraded)->kind, DegradedError::Kind::AuthenticationFailed);
}

async::Task<ListenerAudioAck> send_single(const ListenerRef& listener, std::vector<std::uint8_t> pcm) {
  auto build = [pcm = std::move(pcm)](actor::ReplyPort<ListenerAudioAck> port) mutable {
    return ListenerMsg{listener_core::ListenerAudio{std::move(pcm), std::move(port)}};
  };
  auto reply = co_await listener.call<ListenerAudioAck>(std::move(build), std::chrono::seconds(1));
  co_return reply ? *reply : ListenerAudioAck::ChannelClosed;
}

TEST(ListenerActor, AudioIsQueuedWithoutWaitingAndAnsweredWithTheOutcome) {
  Harness h;
  auto acks = async::testing::run_paused([](Harness& h) -> async::Task<std::vector<ListenerAudioAck>> {
    auto listener = co_await h.spawn();
    std::vector<ListenerAudioAck> out;
    for (int i = 0; i < 33; ++i) {
      const std::vector<std::uint8_t> frame(i == 0 ? 1 : 320, 0);
      auto ack = co_await send_single(*listener, frame);
      if (i == 0 || i >= 31) out.push_back(ack);
    }
    (void)co_await h.stream->single_rx->recv();  // the connection takes one frame
    const std::vector<std::uint8_t> silent(2, 0);
    out.push_back(co_await send_single(*listener, silent));
    auto dual_build = [](actor::ReplyPort<ListenerAudioAck> port) {
      return ListenerMsg{listener_core::ListenerDualAudio{{0, 0}, {0, 0}, std::move(port)}};
    };
    auto mismatch = co_await listener->call<ListenerAudioAck>(dual_build, std::chrono::seconds(1));
    out.push_back(*mismatch);
    h.stream->single_rx.reset();  // the send side ends
    out.push_back(co_await send_single(*listener, silent));
    co_await listener->wait();
    co_await async::sleep(std::chrono::milliseconds(1));  // the watcher takes the notice
    co_return out;
  }(h));
  using A = ListenerAudioAck;
  EXPECT_EQ(acks, (std::vector<A>{A::Accepted, A::Accepted, A::Backpressure, A::Accepted, A::ModeMismatch,
                                  A::ChannelClosed}));
  EXPECT_EQ(reason_of(*h.ended), DegradedError::stream_error("listener audio channel unavailable"));
}

struct NoticeCase {
  const char* name;
  int how;  // 0 stream error, 1 stream end, 2 900 s of silence, 3 provider error response
  DegradedError degraded;
};

class ListenerNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ListenerNotices, EndTheListenerDegraded) {
  const auto c = GetParam();
  Harness h;
  async::testing::run_paused([](Harness& h, NoticeCase c) -> async::Task<void> {
    auto listener = co_await h.spawn();
    if (c.how == 0) h.stream->source.feed(std::unexpected(std::string("Connection(reset)")));
    if (c.how == 1) h.stream->source.end();
    if (c.how == 3) h.stream->source.feed(tessarin_interface::ErrorResponse{401, "no", "deepgram"});
    co_await listener->wait();
    co_await async::sleep(std::chrono::milliseconds(1));
  }(h, c));
  EXPECT_EQ(reason_of(*h.ended), c.degraded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerNotices,
    ::testing::Values(NoticeCase{"streamError", 0, DegradedError::stream_error("Connection(reset)")},
                      NoticeCase{"streamEnd", 1, DegradedError::upstream_unavailable("stream ended")},
                      NoticeCase{"silence", 2, {DegradedError::Kind::ConnectionTimeout, {}, {}}},
                      NoticeCase{"providerError", 3, {DegradedError::Kind::AuthenticationFailed, "deepgram", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

StreamResponse final_words(std::string text, double start, bool from_finalize = false) {
  auto r = transcript(std::move(text), start, from_finalize);
  std::get<TranscriptResponse>(r).channel_index = {0, 1};
  return r;
}

TEST(ListenerActor, StopFinalizesAppliesTheLastWordsAndLeavesTheTranscript) {
  Harness h;
  async::testing::run_paused([](Harness& h) -> async::Task<void> {
    auto listener = co_await h.spawn();
    h.stream->source.feed(final_words("hello", 1));
    co_await async::sleep(std::chrono::milliseconds(100));
    listener->stop();
    co_await async::sleep(std::chrono::milliseconds(100));
    h.stream->source.feed(final_words("goodbye", 2, true));
    co_await listener->wait();
  }(h));
  EXPECT_EQ(h.stream->handle.requests, 1);
  EXPECT_EQ(h.sink->words, (std::vector<std::string>{"hello", "goodbye"}));
  auto slot = live_transcript_slot(ListenerArgs{.listener_shared = h.shared});
  ASSERT_TRUE(slot->state);
  EXPECT_EQ(slot->state->provider_id, "deepgram");
}

async::Task<void> drain_audio(std::shared_ptr<Stream> stream) {
  for (;;) {
    auto item = co_await stream->single_rx->recv();
    if (!item) co_return;
  }
}

// The stall watchdog stops the listener as a connection timeout while the source goes on delivering
// frames; those it refuses during its stop step (about 5 s of waiting for final words) neither kill it
// nor change the reason it ends with.
TEST(ListenerActor, AStalledStreamEndsTheListenerAsATimeoutWhileAudioKeepsComing) {
  Harness h;
  async::testing::run_paused([](Harness& h) -> async::Task<void> {
    auto listener = co_await h.spawn();
    auto drain = async::spawn(drain_audio(h.stream));
    auto [tx, rx] = async::mpsc_bounded<listener_core::ListenerDelivery>(32);
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto delivery = async::spawn(listener_core::pipeline_send_to_listener(std::move(rx), generation));
    std::vector<std::uint8_t> loud(2 * 1920);  // 120 ms of speech-level sound
    for (std::size_t i = 0; i < loud.size(); i += 2) loud[i + 1] = 0x20;
    const auto t0 = async::Clock::global().now();
    while (!listener->is_stopped() && async::Clock::global().now() - t0 < std::chrono::seconds(60)) {
      (void)tx.try_send(listener_core::ListenerDelivery{*listener, {loud}, 0});
      co_await async::sleep(std::chrono::milliseconds(120));
    }
    EXPECT_GE(seconds_since(t0), 30.0);  // 30 s without progress, then the stop step
    co_await async::sleep(std::chrono::milliseconds(1));  // the watcher takes the notice
    tx = async::MpscSender<listener_core::ListenerDelivery>(nullptr);
    (void)co_await delivery.join();
    (void)co_await drain.join();
  }(h));
  const auto reason = reason_of(*h.ended);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->to_json(), R"({"type":"connection_timeout"})");
}

TEST(ListenerActor, AStreamTaskThatDoesNotFinishIsGivenSevenSeconds) {
  Harness h;
  h.stream->never_ends = true;
  const double took = async::testing::run_paused([](Harness& h) -> async::Task<double> {
    auto listener = co_await h.spawn();
    const auto t0 = async::Clock::global().now();
    listener->stop();
    co_await listener->wait();
    co_return seconds_since(t0);
  }(h));
  EXPECT_DOUBLE_EQ(took, 7.0);
}

}  // namespace
}  // namespace listener::testing
