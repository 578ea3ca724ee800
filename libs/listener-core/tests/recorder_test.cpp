// The recorder actor on temp folders with its real sink, on a threaded runtime (its writer job holds a
// blocking thread for the recorder's life) with the clock paused where the storage check's 5 s matter.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <actor/spawn.hpp>
#include <async/mpsc.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include "listener-core/recorder/recorder.hpp"
#include "listener-core/recorder/wav.hpp"
#include "listener-core/session/recording_runtime.hpp"
#include "listener-core/source/pipeline.hpp"
#include "fakes.hpp"
#include "notices.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ParentMsg;

constexpr const char* kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Tree {
  std::shared_ptr<RecordingRuntime> runtime;
  actor::ActorRef<ParentMsg> parent;
  async::MpscReceiver<actor::SupervisionEvent> notices;
};

async::Task<Tree> make_tree(const fs::path& base) {
  auto parent = co_await testing::spawn_notice_parent();
  co_return Tree{std::make_shared<RecordingRuntime>(base), parent.parent, std::move(parent.notices)};
}

async::Task<std::expected<RecorderRef, actor::SpawnError>> spawn_recorder(const Tree& tree, const fs::path& sessions,
                                                                          SinkOptions sink = {}, std::uint64_t start_ms = 0) {
  RecorderArgs args;
  args.name = recorder_name(kSession);
  args.sessions_dir = sessions;
  args.session_id = kSession;
  args.runtime = tree.runtime;
  args.capture_started_at_ms = 42;
  args.start_ms = start_ms;
  if (!sink.volumes) sink.volumes = [] { return std::vector<MountedVolume>{{"/", 1ull << 40}}; };
  RecorderSpawnArgs spawn_args{args, RecorderOptions{std::move(sink)}};
  auto spawned = co_await actor::spawn_linked(args.name, RecorderActor{}, std::move(spawn_args), tree.parent);
  if (!spawned) co_return std::unexpected(spawned.error());
  co_return spawned->actor;
}

async::Task<RecorderEnqueueAck> send_split(const RecorderRef& recorder, SharedSamples mic, SharedSamples speaker,
                                           std::optional<async::TimePoint> captured_at = std::nullopt) {
  auto build = [&](actor::ReplyPort<RecorderEnqueueAck> port) {
    return RecorderMsg{SplitAudio{mic, speaker, std::move(port), captured_at}};
  };
  auto reply = co_await recorder.call<RecorderEnqueueAck>(build, 100ms);
  if (!reply) throw std::runtime_error("recorder did not answer");
  co_return *reply;
}

SharedSamples samples(float value, std::size_t n = 1920) { return std::make_shared<const std::vector<float>>(n, value); }

template <class T>
T run(async::Task<T> task) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  return runtime.block_on(std::move(task));
}

TEST(WriterRegistry, FourJobsAtATimeAndOnePerFolder) {
  std::vector<WriterClaim> claims;
  for (int i = 0; i < 4; ++i) claims.push_back(std::move(claim_writer("/s/" + std::to_string(i)).value()));
  EXPECT_EQ(claim_writer("/s/4").error(), "too many recorder writer jobs are still active");
  claims.pop_back();
  EXPECT_EQ(claim_writer("/s/0").error(), "a recorder writer is already active for this session");
  EXPECT_TRUE(claim_writer("/s/4"));  // released at once again
}

TEST(RecorderActor, FramesQueuedBeforeTheStopAreAllWrittenBeforeItReturns) {
  test_support::TempDir tmp;
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions");
    EXPECT_TRUE(recorder) << (recorder ? "" : recorder.error().to_string());
    if (!recorder) co_return;
    // 100 frames of 1,920 samples = 12 s, sent faster than the writer encodes them.
    int accepted = 0;
    for (int i = 0; i < 100; ++i) {
      auto ack = co_await send_split(*recorder, samples(0.25f), samples(-0.25f));
      if (ack == RecorderEnqueueAck::Accepted) ++accepted;
      else EXPECT_EQ(ack, RecorderEnqueueAck::Full);
    }
    auto stopped = co_await recorder->stop_and_wait("session_stop", 30s);
    EXPECT_TRUE(stopped);
    const auto dir = tmp.path() / "sessions" / kSession;
    const auto length = decode_audio_length(dir / "audio.mp3");
    EXPECT_TRUE(length);
    if (length) { EXPECT_NEAR(double(length->samples) / 2, accepted * 1920.0, 1152 * 2); }
    const auto end_ms = accepted * 1920 * 1000 / 16000;
    EXPECT_TRUE(fs::exists(dir / "audio-recovery" / ("42-0-" + std::to_string(end_ms) + "-0.mp3")));
    // The registry let go of the folder: a new recorder starts for it.
    auto again = co_await spawn_recorder(tree, tmp.path() / "sessions");
    EXPECT_TRUE(again);
    if (again) (void)co_await again->stop_and_wait("session_stop", 30s);
  }());
}

// A recorder started 60 s into the capture whose first frame was captured 10 s before it started (it
// waited in the pipeline's backlog): its first chunk starts at 50 s, where that audio belongs.
TEST(RecorderActor, FramesOlderThanTheRecorderMoveItsFirstChunkEarlier) {
  test_support::TempDir tmp;
  async::testing::PausedClock paused;
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions", {}, 60000);
    EXPECT_TRUE(recorder);
    if (!recorder) co_return;
    const auto captured = async::Clock::global().now() - 10s;
    EXPECT_EQ(co_await send_split(*recorder, samples(0.1f, 16000), samples(0.1f, 16000), captured),
              RecorderEnqueueAck::Accepted);
    EXPECT_EQ(co_await send_split(*recorder, samples(0.1f, 16000), samples(0.1f, 16000), captured + 1s),
              RecorderEnqueueAck::Accepted);
    EXPECT_TRUE(co_await recorder->stop_and_wait("session_stop", 30s));
    std::vector<std::string> chunks;
    for (auto& entry : fs::directory_iterator(tmp.path() / "sessions" / kSession / "audio-recovery")) {
      chunks.push_back(entry.path().filename());
    }
    EXPECT_EQ(chunks, std::vector<std::string>{"42-50000-52000-50000.mp3"});
  }());
}

TEST(RecorderActor, ReportsAnUnreadableEarlierRecordingAsRecovered) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / "sessions" / kSession;
  fs::create_directories(dir);
  std::ofstream(dir / "audio.wav") << "not a wav";
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions");
    EXPECT_TRUE(recorder);
    if (!recorder) co_return;
    EXPECT_EQ(tree.runtime->error_texts(), (std::vector<std::string>{"recording_recovered"}));
    EXPECT_FALSE(std::get<AudioError>(tree.runtime->errors().at(0)).is_fatal);
    (void)co_await recorder->stop_and_wait("session_stop", 30s);
  }());
}

TEST(RecorderActor, AWriteFailureEndsTheRecorderWithItsTextAfterTheFilesAreClosed) {
  test_support::TempDir tmp;
  async::testing::PausedClock paused;
  auto low_disk = std::make_shared<std::atomic<bool>>(false);
  SinkOptions sink;
  sink.volumes = [low_disk] { return std::vector<MountedVolume>{{"/", *low_disk ? 0ull : 1ull << 40}}; };
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions", sink);
    EXPECT_TRUE(recorder);
    if (!recorder) co_return;
    auto started = co_await tree.notices.recv();
    EXPECT_EQ(started->kind, actor::SupervisionEvent::Kind::started);
    EXPECT_EQ(co_await send_split(*recorder, samples(0.1f), samples(0.1f)), RecorderEnqueueAck::Accepted);
    *low_disk = true;
    async::Clock::global().advance(6s);  // the next frame runs the storage check
    EXPECT_EQ(co_await send_split(*recorder, samples(0.1f), samples(0.1f)), RecorderEnqueueAck::Accepted);
    auto ended = co_await tree.notices.recv();
    EXPECT_EQ(ended->kind, actor::SupervisionEvent::Kind::failed);
    EXPECT_EQ(ended->error->to_string(), kLowDiskText);
    // Whatever chunk was open had its finished name before the actor heard of the failure.
    const auto chunks = tmp.path() / "sessions" / kSession / "audio-recovery";
    for (auto& entry : fs::directory_iterator(chunks)) EXPECT_EQ(entry.path().extension(), ".mp3") << entry.path();
  }());
}

// A storage check that waits until the test opens the gate: the writer job stalls inside it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --waiting;
  }
  // Real time: whether a thread is held at the closed gate within `limit`.
  bool someone_waits(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return waiting > 0; });
  }
  int waiting = 0;
};

// Sink options whose storage check (a roomy volume) passes `gate` first.
SinkOptions gated_sink(std::shared_ptr<Gate> gate) {
  SinkOptions sink;
  sink.volumes = [gate = std::move(gate)] {
    gate->pass();
    return std::vector<MountedVolume>{{"/", 1ull << 40}};
  };
  return sink;
}

// Moves the paused clock on in 5 ms steps, each followed by a millisecond of real time in which the
// runtime's other tasks run: a request to the recorder (100 ms limit) is answered long before its
// limit comes round, however busy the machine.
async::Task<void> let_time_pass(async::Duration total) {
  for (async::Duration passed{}; passed < total; passed += 5ms) {
    async::Clock::global().advance(5ms);
    auto nap = [] { std::this_thread::sleep_for(1ms); };
    co_await async::run_blocking(std::move(nap));
  }
}

// The writer stalls for 10 s of the (paused) clock in its storage check while a frame comes every
// 120 ms: the pipeline's backlog keeps what the full writer queue refuses, and once the disk is back
// every frame reaches audio.mp3 and the recorder is never stopped.
TEST(RecorderActor, AWriterStalledTenSecondsLosesNoFrameBehindThePipelinesBacklog) {
  test_support::TempDir tmp;
  testing::LogCapture log;
  async::testing::PausedClock paused;
  auto gate = std::make_shared<Gate>();
  const SinkOptions sink = gated_sink(gate);
  constexpr int kFrames = 150;  // 18 s
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions", sink);
    EXPECT_TRUE(recorder);
    if (!recorder) co_return;
    AudioPipeline pipeline(tree.runtime, kSession);
    const auto t0 = async::Clock::global().now();
    gate->set(false);  // the storage check due after 5 s stalls the writer
    std::size_t most_held = 0;
    for (int i = 0; i < kFrames; ++i) {
      most_held = std::max(most_held, pipeline.recorder_backlog().frames_held());
      if (async::Clock::global().now() - t0 >= 15s) gate->set(true);
      pipeline.feed_recorder(*recorder, OutgoingFrame{samples(0.1f), samples(-0.1f), ChannelMode::MicAndSpeaker});
      co_await let_time_pass(120ms);  // the delivery task and the writer run meanwhile
    }
    for (int i = 0; i < 2000 && pipeline.recorder_backlog().frames_held() > 0; ++i) {
      co_await let_time_pass(25ms);  // the backlog's pauses while the writer queue is full
    }
    EXPECT_GT(most_held, 40u);  // more than the writer's queue: the stall was real
    EXPECT_EQ(pipeline.recorder_backlog().frames_held(), 0u);
    co_await pipeline.close_recorder_channel();
    EXPECT_EQ(pipeline.recorder_backlog().frames_dropped(), 0u);
    EXPECT_FALSE(recorder->is_stopped());
    EXPECT_TRUE(co_await recorder->stop_and_wait("session_stop", 30s));
    const auto length = decode_audio_length(tmp.path() / "sessions" / kSession / "audio.mp3");
    EXPECT_TRUE(length);
    if (length) {
      EXPECT_NEAR(double(length->samples) / 2, kFrames * 1920.0, 1152 * 2);
    }
  }());
  EXPECT_TRUE(log.named("recorder_backlog_overflow").empty());
}

TEST(RecorderActor, AFullQueueRefusesFramesAndTheRecorderGoesOn) {
  test_support::TempDir tmp;
  async::testing::PausedClock paused;
  auto gate = std::make_shared<Gate>();
  const SinkOptions sink = gated_sink(gate);
  run([&]() -> async::Task<void> {
    auto tree = co_await make_tree(tmp.path());
    auto recorder = co_await spawn_recorder(tree, tmp.path() / "sessions", sink);
    EXPECT_TRUE(recorder);
    if (!recorder) co_return;
    gate->set(false);
    async::Clock::global().advance(6s);  // the next frame's storage check stalls the writer
    std::vector<RecorderEnqueueAck> acks;
    acks.push_back(co_await send_split(*recorder, samples(0.1f), samples(0.1f)));
    // The writer takes it and stalls before the next, however late its thread starts.
    EXPECT_TRUE(gate->someone_waits(10s));
    for (int i = 1; i < 40; ++i) acks.push_back(co_await send_split(*recorder, samples(0.1f), samples(0.1f)));
    // 32 wait in the queue behind the one the stalled writer holds; the rest are refused.
    const auto accepted = std::count(acks.begin(), acks.end(), RecorderEnqueueAck::Accepted);
    EXPECT_EQ(accepted, 33);
    EXPECT_EQ(acks.back(), RecorderEnqueueAck::Full);
    EXPECT_FALSE(recorder->is_stopped());
    gate->set(true);
    // Once the writer has made room, frames are taken again.
    RecorderEnqueueAck ack = RecorderEnqueueAck::Full;
    for (int i = 0; i < 1000 && ack == RecorderEnqueueAck::Full; ++i) {
      std::this_thread::sleep_for(1ms);
      ack = co_await send_split(*recorder, samples(0.1f), samples(0.1f));
    }
    EXPECT_EQ(ack, RecorderEnqueueAck::Accepted);
    (void)co_await recorder->stop_and_wait("session_stop", 30s);
  }());
}

}  // namespace
}  // namespace listener_core
