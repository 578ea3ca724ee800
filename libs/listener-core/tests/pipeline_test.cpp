// The frame path: levels, 16-bit conversion, dropouts, history and pending buffer, and the two delivery
// tasks against scripted listener and recorder actors on the paused clock.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>

#include <async/testing.hpp>

#include "fakes.hpp"
#include "listener-core/session/recording_runtime.hpp"
#include "listener-core/source/pipeline.hpp"
#include "listener-core/source/source.hpp"
#include "notices.hpp"

namespace listener_core {
namespace {

using namespace std::chrono_literals;

TEST(PipelineArithmetic, ChunkSizesLevelsAndPcm16) {
  for (auto [rate, chunk] : std::vector<std::pair<std::uint32_t, std::size_t>>{{16000, 1920}, {8000, 1024}, {48000, 5760}, {96000, 7168}}) {
    EXPECT_EQ(chunk_size_for_rate(rate), chunk) << rate;
  }
  const std::vector<float> full(100, 1.0f), silence(100, 0.0f), nan(10, std::nanf(""));
  EXPECT_FLOAT_EQ(next_level(0, full), 0.7f);
  EXPECT_FLOAT_EQ(next_level(0.5f, silence), 0.15f);
  EXPECT_FLOAT_EQ(next_level(0.5f, nan), 0.15f);  // no finite sample: only the decay
  EXPECT_EQ(pcm16(std::vector<float>{1.0f, -1.0f, 0.5f}), (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40}));
}

// A reused buffer holds exactly the new samples' bytes, whatever it held before; values out of range
// clamp, NaN is silence, fractions round toward zero.
TEST(AudioPipeline, Pcm16IntoReplacesABuffersBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> samples{2.0f, -inf, inf, std::nanf(""), -0.5f / 32768.0f, -1.5f / 32768.0f, 0.25f};
  const std::vector<std::uint8_t> expected{0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00,
                                           0x00, 0x00, 0xFF, 0xFF, 0x00, 0x20};
  for (std::size_t held : {0u, 3u, 64u}) {
    std::vector<std::uint8_t> out(held, 0xAB);
    pcm16_into(samples, out);
    EXPECT_EQ(out, expected) << held;
  }
}

OutgoingFrame frame_of(float value, ChannelMode mode = ChannelMode::MicAndSpeaker, std::size_t n = 1920) {
  auto samples = std::make_shared<const std::vector<float>>(n, value);
  return OutgoingFrame{samples, samples, mode};
}

// Dropouts are samples the capture filled in for the microphone; a device's own digital silence (exact
// zeros from a virtual source or between test sentences) is not one.
TEST(AudioPipeline, DropoutsAreReportedOnceAfterTheMicrophoneFirstDeliveredSound) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
    AudioPipeline pipeline(runtime, "s");
    const std::vector<float> zeros(16000, 0.0f);
    for (int i = 0; i < 10; ++i) pipeline.report_mic_dropouts(zeros, 16000);  // before sound: not counted
    EXPECT_TRUE(runtime->data().empty());
    // Half of a window of 80,000 is digital silence the device delivered: nothing.
    std::vector<float> window(80000, 0.5f);
    std::fill(window.begin(), window.begin() + 40000, 0.0f);
    pipeline.report_mic_dropouts(window, 0);
    EXPECT_TRUE(runtime->data().empty());
    // 0.149 filled in: nothing, and the next window starts afresh.
    pipeline.report_mic_dropouts(window, 11920);
    EXPECT_TRUE(runtime->data().empty());
    pipeline.report_mic_dropouts(window, 12000);  // 0.15
    pipeline.report_mic_dropouts(window, 12000);
    EXPECT_EQ(runtime->data().size(), 1u);
    if (runtime->data().empty()) co_return;
    EXPECT_EQ(runtime->data()[0].kind, DataEvent::Kind::dropouts);
    EXPECT_FLOAT_EQ(runtime->data()[0].ratio, 0.15f);
    co_return;
  }());
}

TEST(AudioPipeline, HistoryPendingBufferAndAmplitudeEvents) {
  async::testing::run_paused([]() -> async::Task<void> {
    testing::LogCapture log;
    auto runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
    AudioPipeline pipeline(runtime, "s");
    const ListenerTarget detached{ListenerTargetKind::Detached, std::nullopt};
    for (int i = 0; i < 152; ++i) pipeline.deliver_frame(frame_of(0.1f), detached);
    EXPECT_EQ(pipeline.pending_size(), 150u);
    EXPECT_EQ(log.named("audio_buffer_overflow_listener_unavailable").size(), 1u);
    EXPECT_EQ(pipeline.history_samples(), 41u * 1920);
    EXPECT_DOUBLE_EQ(pipeline.replay_history(), 4.92);
    EXPECT_EQ(pipeline.pending_size(), 41u);
    // Frames of one instant: the first after construction emits, the others wait for 100 ms.
    EXPECT_EQ(runtime->data().size(), 1u);
    co_await async::sleep(100ms);
    pipeline.deliver_frame(frame_of(0.1f), ListenerTarget{ListenerTargetKind::Disabled, std::nullopt});
    EXPECT_EQ(runtime->data().size(), 2u);
    EXPECT_EQ(pipeline.pending_size(), 41u);  // disabled: not kept
  }());
}

// A recorder answering from a script of (ack, until) steps; it notes the kind of each request and the
// first sample of each frame it accepts.
struct RecorderScript {
  std::mutex mutex;
  std::vector<std::pair<RecorderEnqueueAck, async::Duration>> steps;  // ack while now - start < duration
  async::TimePoint start{};
  std::vector<std::string> requests;
  std::vector<int> accepted;
  std::vector<async::Duration> accepted_after;  // since `start`
};
class ScriptedRecorder : public actor::Actor<RecorderMsg, std::shared_ptr<RecorderScript>, std::shared_ptr<RecorderScript>> {
 public:
  async::Task<actor::Result<std::shared_ptr<RecorderScript>>> on_start(RecorderRef, std::shared_ptr<RecorderScript> s) override {
    co_return s;
  }
  async::Task<actor::Result<>> handle(RecorderRef, RecorderMsg message, std::shared_ptr<RecorderScript>& s) override {
    const auto elapsed = async::Clock::global().now() - s->start;
    auto ack = RecorderEnqueueAck::Accepted;
    for (auto& [step, until] : s->steps) {
      if (elapsed < until) {
        ack = step;
        break;
      }
    }
    std::lock_guard lock(s->mutex);
    SharedSamples first;
    if (auto* split = std::get_if<SplitAudio>(&message)) {
      s->requests.push_back("split");
      first = split->mic;
      (void)std::move(split->reply).send(ack);
    } else if (auto* mixed = std::get_if<MixedAudio>(&message)) {
      s->requests.push_back("mixed");
      first = mixed->samples;
      (void)std::move(mixed->reply).send(ack);
    }
    if (ack == RecorderEnqueueAck::Accepted && first && !first->empty()) {
      s->accepted.push_back(int(first->front()));
      s->accepted_after.push_back(elapsed);
    }
    co_return actor::Result<>{};
  }
};

// Frames every 120 ms to a first recorder (or none), then to a second one that takes everything: the
// two together get every frame the backlog kept, in order, each once.
TEST(RecorderBacklog, FramesWaitUpToThirtySecondsForASlowOrMissingRecorder) {
  using Ack = RecorderEnqueueAck;
  struct Case {
    const char* name;
    std::optional<std::vector<std::pair<Ack, async::Duration>>> first;  // none: no recorder
    int frames_to_first;
    bool first_stopped;
    std::uint64_t dropped;
  };
  const std::vector<Case> cases{
      {"a writer stalled 10 s", std::vector<std::pair<Ack, async::Duration>>{{Ack::Full, 10s}}, 150, false, 0},
      {"no recorder for 20 s", std::nullopt, 167, false, 0},
      {"a recorder that is gone", std::vector<std::pair<Ack, async::Duration>>{{Ack::Unavailable, 1h}}, 100, true, 0},
      // Nothing taken for 30 s: stopped; of 45 s only the last 30 s wait for the next recorder.
      {"a writer stalled 45 s", std::vector<std::pair<Ack, async::Duration>>{{Ack::Full, 1h}}, 375, true, 126},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto parent = co_await testing::spawn_notice_parent();
      auto runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
      AudioPipeline pipeline(runtime, "s");
      auto first_script = std::make_shared<RecorderScript>();
      std::optional<RecorderRef> first;
      if (c.first) {
        first_script->steps = *c.first;
        first_script->start = async::Clock::global().now();
        auto spawned = co_await actor::spawn_linked(std::nullopt, ScriptedRecorder{}, first_script, parent.parent);
        first = spawned->actor;
      }
      auto second_script = std::make_shared<RecorderScript>();
      auto second = co_await actor::spawn_linked(std::nullopt, ScriptedRecorder{}, second_script, parent.parent);
      const int total = c.frames_to_first + 20;
      for (int i = 0; i < total; ++i) {
        const auto target = i < c.frames_to_first ? first : std::optional<RecorderRef>(second->actor);
        pipeline.feed_recorder(target, frame_of(float(i)));
        co_await async::sleep(120ms);
      }
      co_await async::sleep(1s);
      EXPECT_EQ(pipeline.recorder_backlog().frames_held(), 0u);
      co_await pipeline.close_recorder_channel();
      EXPECT_EQ(first && first->is_stopped(), c.first_stopped);
      EXPECT_EQ(pipeline.recorder_backlog().frames_dropped(), c.dropped);
      std::vector<int> got;
      {
        std::lock_guard lock(first_script->mutex);
        got = first_script->accepted;
      }
      {
        std::lock_guard lock(second_script->mutex);
        got.insert(got.end(), second_script->accepted.begin(), second_script->accepted.end());
      }
      std::vector<int> expected;
      for (int i = int(c.dropped); i < total; ++i) expected.push_back(i);
      EXPECT_EQ(got, expected);
      if (first && !c.first_stopped) first->stop();
      second->actor.stop();
    }());
    EXPECT_EQ(log.named("recorder_backlog_overflow").size(), c.dropped > 0 ? 1u : 0u);
    auto caught_up = log.named("recorder_backlog_caught_up");
    ASSERT_EQ(caught_up.size(), c.dropped > 0 ? 1u : 0u);
    if (!caught_up.empty()) {
      EXPECT_EQ(testing::field(caught_up[0], "dropped_frames"), std::to_string(c.dropped));
    }
    EXPECT_TRUE(log.named("recorder_backlog_abandoned").empty());
  }
}

// At the close, frames go on to a recorder that takes them; one that takes nothing for 10 s is stopped
// and what is left is counted as abandoned. A speaker-only frame goes as mixed audio.
TEST(RecorderBacklog, TheCloseHandsOnWhatItCanForTenSeconds) {
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto parent = co_await testing::spawn_notice_parent();
    auto runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
    AudioPipeline pipeline(runtime, "s");
    auto script = std::make_shared<RecorderScript>();
    script->steps = {{RecorderEnqueueAck::Accepted, 10ms}, {RecorderEnqueueAck::Full, 1h}};
    script->start = async::Clock::global().now();
    auto recorder = co_await actor::spawn_linked(std::nullopt, ScriptedRecorder{}, script, parent.parent);
    std::optional<RecorderRef> target = recorder->actor;
    const auto t0 = async::Clock::global().now();
    pipeline.feed_recorder(target, frame_of(0.0f, ChannelMode::SpeakerOnly));
    co_await async::sleep(20ms);
    for (int i = 1; i < 5; ++i) pipeline.feed_recorder(target, frame_of(float(i)));
    co_await pipeline.close_recorder_channel();
    EXPECT_GE(async::Clock::global().now() - t0, 10s);
    EXPECT_LT(async::Clock::global().now() - t0, 11s);
    EXPECT_TRUE(recorder->actor.is_stopped());
    auto started = co_await parent.notices.recv();
    auto end = co_await parent.notices.recv();
    EXPECT_EQ(end->reason.value_or(""), "audio_storage_backpressure");
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->requests.front(), "mixed");
    EXPECT_EQ(script->accepted, std::vector<int>{0});
  }());
  auto abandoned = log.named("recorder_backlog_abandoned");
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(testing::field(abandoned[0], "dropped_frames"), "4");
}

// A listener that answers every audio request with one ack, counting them; or that stops itself on
// the first request with `stop_with` as its reason and takes `stop_takes` to do it.
struct ListenerScript {
  ListenerAudioAck ack = ListenerAudioAck::Backpressure;
  std::atomic<int> requests{0};
  std::optional<std::string> stop_with;
  async::Duration stop_takes{};
  async::Duration answer_after{};
  // Set: the listener passes a request's after-write notice on, as to a provider connection whose write
  // of the frame is over this long after the answer (max: never).
  std::optional<async::Duration> written_after;
  std::vector<ws_client::AfterWrite> never_written;
};

async::Task<void> run_after(ws_client::AfterWrite notice, async::Duration delay) {
  co_await async::sleep(delay);
  notice.run();
}

class ScriptedListener
    : public actor::Actor<ListenerMsg, std::shared_ptr<ListenerScript>, std::shared_ptr<ListenerScript>> {
 public:
  async::Task<actor::Result<std::shared_ptr<ListenerScript>>> on_start(ListenerRef, std::shared_ptr<ListenerScript> s) override {
    co_return s;
  }
  async::Task<actor::Result<>> handle(ListenerRef self, ListenerMsg message, std::shared_ptr<ListenerScript>& s) override {
    ++s->requests;
    if (s->answer_after > async::Duration::zero()) co_await async::sleep(s->answer_after);
    ws_client::AfterWrite after_write;
    if (auto* dual = std::get_if<ListenerDualAudio>(&message)) {
      (void)std::move(dual->reply).send(s->ack);
      after_write = std::move(dual->after_write);
    }
    if (auto* single = std::get_if<ListenerAudio>(&message)) (void)std::move(single->reply).send(s->ack);
    if (s->written_after == async::Duration::max()) {
      s->never_written.push_back(std::move(after_write));
    } else if (s->written_after) {
      async::spawn(run_after(std::move(after_write), *s->written_after)).detach();
    }
    if (s->stop_with) self.stop(s->stop_with);
    co_return actor::Result<>{};
  }
  async::Task<actor::Result<>> on_stop(ListenerRef, std::shared_ptr<ListenerScript>& s) override {
    co_await async::sleep(s->stop_takes);
    co_return actor::Result<>{};
  }
};

TEST(ListenerDelivery, BackpressureIsRetriedEveryTenMillisecondsForOneSecondAndStaleItemsAreDropped) {
  async::testing::run_paused([]() -> async::Task<void> {
    testing::LogCapture log;
    auto parent = co_await testing::spawn_notice_parent();
    auto script = std::make_shared<ListenerScript>();
    auto listener = co_await actor::spawn_linked(std::nullopt, ScriptedListener{}, script, parent.parent);
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(3);
    auto [tx, rx] = async::mpsc_bounded<ListenerDelivery>(32);
    auto task = async::spawn(pipeline_send_to_listener(std::move(rx), generation));
    (void)tx.try_send(ListenerDelivery{listener->actor, {{1, 2}}, 2});  // stale: never sent
    (void)tx.try_send(ListenerDelivery{listener->actor, {{1, 2}, {3, 4}}, 3});
    co_await async::sleep(3s);
    EXPECT_NEAR(script->requests.load(), 101, 2);  // at 0, 10, ..., 1000 ms
    auto started = co_await parent.notices.recv();
    auto end = co_await parent.notices.recv();
    EXPECT_EQ(end->reason.value_or(""), "listener_audio_backpressure_timed_out");
    EXPECT_EQ(log.named("listener_audio_delivery_failed").size(), 1u);
    tx = async::MpscSender<ListenerDelivery>(nullptr);
    (void)co_await task.join();
  }());
}

// Answers Backpressure twice, then Accepted, noting the strings each request carried.
struct SeenRequests {
  std::mutex mutex;
  std::vector<std::pair<const std::string*, const std::string*>> strings;  // microphone, speaker
  std::vector<std::pair<std::string, std::string>> bytes;
};
class RetriedListener : public actor::Actor<ListenerMsg, std::shared_ptr<SeenRequests>, std::shared_ptr<SeenRequests>> {
 public:
  async::Task<actor::Result<std::shared_ptr<SeenRequests>>> on_start(ListenerRef, std::shared_ptr<SeenRequests> s) override {
    co_return s;
  }
  async::Task<actor::Result<>> handle(ListenerRef, ListenerMsg message, std::shared_ptr<SeenRequests>& s) override {
    if (auto* dual = std::get_if<ListenerDualAudio>(&message)) {
      std::lock_guard lock(s->mutex);
      s->strings.emplace_back(dual->mic.shared().get(), dual->speaker.shared().get());
      s->bytes.emplace_back(*dual->mic.shared(), *dual->speaker.shared());
      (void)std::move(dual->reply).send(s->strings.size() < 3 ? ListenerAudioAck::Backpressure : ListenerAudioAck::Accepted);
    }
    co_return actor::Result<>{};
  }
};

// Every attempt of a request after back-pressure carries the item's bytes, in the very strings of the
// first attempt (nothing is copied again); the item's buffers still go back to the pool.
TEST(ListenerDelivery, ARetriedRequestSendsTheSameBytesWithoutACopy) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto parent = co_await testing::spawn_notice_parent();
    auto seen = std::make_shared<SeenRequests>();
    auto listener = co_await actor::spawn_linked(std::nullopt, RetriedListener{}, seen, parent.parent);
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto pool = std::make_shared<PcmPool>();
    auto [tx, rx] = async::mpsc_bounded<ListenerDelivery>(32);
    auto task = async::spawn(pipeline_send_to_listener(std::move(rx), generation, pool));
    (void)tx.try_send(ListenerDelivery{listener->actor, {{1, 2, 3, 4}, {5, 6}}, 0});
    co_await async::sleep(100ms);
    tx = async::MpscSender<ListenerDelivery>(nullptr);
    (void)co_await task.join();
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->strings.size(), 3u);
    for (std::size_t i = 0; i < seen->strings.size(); ++i) {
      EXPECT_EQ(seen->strings[i], seen->strings[0]) << i;
      EXPECT_EQ(seen->bytes[i].first, std::string("\x01\x02\x03\x04", 4)) << i;
      EXPECT_EQ(seen->bytes[i].second, std::string("\x05\x06", 2)) << i;
    }
    int returned = 0;
    while (pool->take().capacity() != 0) ++returned;
    EXPECT_EQ(returned, 2);
    listener->actor.kill();
    co_await listener->actor.wait();
  }());
}

// A listener that stops itself (its stall watchdog fired) refuses the frames that follow while its stop
// step runs: they are dropped, and the listener ends with its own reason, not killed.
TEST(ListenerDelivery, AStoppingListenerIsNotKilledAndKeepsItsReason) {
  async::testing::run_paused([]() -> async::Task<void> {
    testing::LogCapture log;
    auto parent = co_await testing::spawn_notice_parent();
    auto script = std::make_shared<ListenerScript>();
    script->ack = ListenerAudioAck::Accepted;
    script->stop_with = R"({"type":"connection_timeout"})";
    script->stop_takes = 7s;
    auto listener = co_await actor::spawn_linked(std::nullopt, ScriptedListener{}, script, parent.parent);
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [tx, rx] = async::mpsc_bounded<ListenerDelivery>(32);
    auto task = async::spawn(pipeline_send_to_listener(std::move(rx), generation));
    for (int i = 0; i < 60; ++i) {  // a frame every 120 ms while the stop step runs
      (void)tx.try_send(ListenerDelivery{listener->actor, {{1, 2}}, 0});
      co_await async::sleep(120ms);
    }
    auto started = co_await parent.notices.recv();
    auto end = co_await parent.notices.recv();
    EXPECT_EQ(end->reason.value_or(""), R"({"type":"connection_timeout"})");
    EXPECT_EQ(script->requests.load(), 1);
    EXPECT_EQ(log.named("listener_audio_send_failed").size(), 1u);
    tx = async::MpscSender<ListenerDelivery>(nullptr);
    (void)co_await task.join();
  }());
}

// However an item ends (delivered, stale, refused by a stopping listener, skipped after a refusal), its
// buffers go back to the pool for the next frames.
TEST(ListenerDelivery, EveryItemGivesItsBuffersBackToThePool) {
  async::testing::run_paused([]() -> async::Task<void> {
    testing::LogCapture log;
    auto parent = co_await testing::spawn_notice_parent();
    auto script = std::make_shared<ListenerScript>();
    script->ack = ListenerAudioAck::Accepted;
    script->stop_with = "stalled";
    script->stop_takes = 7s;
    auto listener = co_await actor::spawn_linked(std::nullopt, ScriptedListener{}, script, parent.parent);
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    auto pool = std::make_shared<PcmPool>();
    auto [tx, rx] = async::mpsc_bounded<ListenerDelivery>(32);
    auto task = async::spawn(pipeline_send_to_listener(std::move(rx), generation, pool));
    (void)tx.try_send(ListenerDelivery{listener->actor, {{1, 2}, {3, 4}}, 1});  // delivered
    (void)tx.try_send(ListenerDelivery{listener->actor, {{5, 6}}, 0});          // stale
    co_await async::sleep(120ms);
    (void)tx.try_send(ListenerDelivery{listener->actor, {{7, 8}}, 1});  // refused: the listener is stopping
    (void)tx.try_send(ListenerDelivery{listener->actor, {{9, 10}}, 1});  // skipped
    tx = async::MpscSender<ListenerDelivery>(nullptr);
    (void)co_await task.join();
    EXPECT_EQ(script->requests.load(), 1);
    int returned = 0;
    while (pool->take().capacity() != 0) ++returned;
    EXPECT_EQ(returned, 5);
    auto started = co_await parent.notices.recv();
    auto end = co_await parent.notices.recv();
  }());
}

// A held wake-up is never lost: a release before the push leaves the push to wake the task, a second
// push wakes it at once, and only one hold is out at a time.
TEST(RecorderBacklog, AHeldWakeUpWaitsForItsReleaseOrTheNextPush) {
  struct Case {
    const char* steps;  // h: hold (its outcome in `held`), r: release, p: push; 50 ms after each
    const char* holds;  // each hold's outcome, in order: y or n
    const char* frames_held;  // after each step
  };
  const std::vector<Case> cases{
      {"hpr", "y", "010"},
      {"hrp", "y", "000"},
      {"hppr", "y", "0100"},
      {"hhpr", "yn", "0010"},
      {"hprhpr", "yy", "010010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    async::testing::run_paused([&]() -> async::Task<void> {
      auto parent = co_await testing::spawn_notice_parent();
      auto script = std::make_shared<RecorderScript>();
      auto recorder = co_await actor::spawn_linked(std::nullopt, ScriptedRecorder{}, script, parent.parent);
      auto backlog = std::make_shared<RecorderBacklog>();
      auto task = async::spawn(pipeline_send_to_recorder(backlog));
      std::string holds, held;
      for (const char* step = c.steps; *step; ++step) {
        if (*step == 'h') holds += backlog->hold_next_wake() ? 'y' : 'n';
        if (*step == 'r') backlog->release_wake();
        if (*step == 'p') backlog->push(recorder->actor, frame_of(1.0f));
        co_await async::sleep(50ms);
        held += char('0' + backlog->frames_held());
      }
      EXPECT_EQ(holds, c.holds);
      EXPECT_EQ(held, c.frames_held);
      backlog->close();
      (void)co_await task.join();
      recorder->actor.stop();
    }());
  }
}

// A frame goes to the listener first; the recorder gets it once the listener is done with it (has
// answered, or, passing the frame on to a provider connection, once that wrote it), or with the next
// frame when that takes longer; with no listener at once.
TEST(AudioPipeline, TheRecorderGetsAFrameAfterTheListenersAnswerAtTheLatestWithTheNextFrame) {
  struct Case {
    const char* name;
    ListenerTargetKind target;
    async::Duration answer_after;
    std::vector<async::Duration> recorded_after;  // of frames 0 and 1, sent at 0 and 120 ms
    std::optional<async::Duration> written_after = {};
  };
  const std::vector<Case> cases{
      {"a listener answering in 50 ms", ListenerTargetKind::Attached, 50ms, {50ms, 170ms}},
      {"a listener answering late", ListenerTargetKind::Attached, 5s, {120ms, 120ms}},
      {"no listener yet", ListenerTargetKind::Detached, {}, {0ms, 120ms}},
      {"no live listener", ListenerTargetKind::Disabled, {}, {0ms, 120ms}},
      {"a provider write over 30 ms after the answer", ListenerTargetKind::Attached, 10ms, {40ms, 160ms}, 30ms},
      {"a provider write that never ends", ListenerTargetKind::Attached, 10ms, {120ms, 120ms},
       async::Duration::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    async::testing::run_paused([&]() -> async::Task<void> {
      auto parent = co_await testing::spawn_notice_parent();
      auto runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
      auto listener_script = std::make_shared<ListenerScript>();
      listener_script->ack = ListenerAudioAck::Accepted;
      listener_script->answer_after = c.answer_after;
      listener_script->written_after = c.written_after;
      auto listener = co_await actor::spawn_linked(std::nullopt, ScriptedListener{}, listener_script, parent.parent);
      auto recorder_script = std::make_shared<RecorderScript>();
      auto recorder = co_await actor::spawn_linked(std::nullopt, ScriptedRecorder{}, recorder_script, parent.parent);
      AudioPipeline pipeline(runtime, "s");
      ListenerTarget target{c.target, std::nullopt};
      if (c.target == ListenerTargetKind::Attached) target.listener = listener->actor;
      co_await async::sleep(10ms);  // the delivery tasks wait for frames
      recorder_script->start = async::Clock::global().now();
      for (int i = 0; i < 2; ++i) {
        const auto frame = frame_of(float(i));
        pipeline.deliver_frame(frame, target);
        pipeline.feed_recorder(recorder->actor, frame);
        co_await async::sleep(120ms);
      }
      co_await async::sleep(2s);
      co_await pipeline.close_recorder_channel();
      {
        std::lock_guard lock(recorder_script->mutex);
        EXPECT_EQ(recorder_script->accepted, (std::vector<int>{0, 1}));
        EXPECT_EQ(recorder_script->accepted_after, c.recorded_after);
      }
      recorder->actor.stop();
      listener->actor.stop();
    }());
  }
}

}  // namespace
}  // namespace listener_core
