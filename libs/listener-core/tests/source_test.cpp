// The source actor over a scripted capture stream, with a recorder that notes what reaches it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <async/testing.hpp>
#include <audio-device/classify.hpp>

#include "fakes.hpp"
#include "listener-core/session/recording_runtime.hpp"
#include "listener-core/source/source.hpp"
#include "notices.hpp"

namespace listener_core {
namespace {

using namespace std::chrono_literals;
using audio_actual::CaptureItem;

// Capture streams whose items the test sends; or an open that fails.
class FakeProvider : public AudioProvider {
 public:
  std::optional<std::string> open_error;
  std::vector<std::string> opened;  // "joined" / "speaker"
  std::optional<async::MpscSender<CaptureItem>> feed;

  std::expected<audio_actual::CaptureStream, std::string> open_joined_capture(JoinedCaptureParams) override {
    return open("joined");
  }
  std::expected<audio_actual::CaptureStream, std::string> open_speaker_capture(std::uint32_t, std::size_t) override {
    return open("speaker");
  }

 private:
  std::expected<audio_actual::CaptureStream, std::string> open(std::string kind) {
    opened.push_back(std::move(kind));
    if (open_error) return std::unexpected(*open_error);
    auto [tx, rx] = async::mpsc_bounded<CaptureItem>(32);
    feed.emplace(std::move(tx));
    auto idle = []() -> async::Task<void> { co_return; };
    return audio_actual::CaptureStream(std::move(rx), async::CancelToken{}, async::spawn(idle()));
  }
};

struct Received {
  std::mutex mutex;
  std::vector<float> speaker_firsts;
  std::vector<float> mic_maxima;
};
class NotingRecorder : public actor::Actor<RecorderMsg, std::shared_ptr<Received>, std::shared_ptr<Received>> {
 public:
  async::Task<actor::Result<std::shared_ptr<Received>>> on_start(RecorderRef, std::shared_ptr<Received> r) override {
    co_return r;
  }
  async::Task<actor::Result<>> handle(RecorderRef, RecorderMsg message, std::shared_ptr<Received>& r) override {
    if (auto* split = std::get_if<SplitAudio>(&message)) {
      std::lock_guard lock(r->mutex);
      r->speaker_firsts.push_back(split->speaker->at(0));
      float max = 0;
      for (float x : *split->mic) max = std::max(max, std::abs(x));
      r->mic_maxima.push_back(max);
      (void)std::move(split->reply).send(RecorderEnqueueAck::Accepted);
    }
    co_return actor::Result<>{};
  }
};

// A listener that takes every frame and notes its first speaker sample, as 16-bit PCM.
using Heard = std::shared_ptr<Received>;
class NotingListener : public actor::Actor<ListenerMsg, Heard, Heard> {
 public:
  async::Task<actor::Result<Heard>> on_start(ListenerRef, Heard heard) override { co_return heard; }
  async::Task<actor::Result<>> handle(ListenerRef, ListenerMsg message, Heard& heard) override {
    if (auto* dual = std::get_if<ListenerDualAudio>(&message)) {
      const auto bytes = dual->speaker.bytes();
      const auto sample = bytes.size() >= 2 ? std::int16_t(bytes[0] | (bytes[1] << 8)) : 0;
      std::lock_guard lock(heard->mutex);
      heard->speaker_firsts.push_back(float(sample));
      (void)std::move(dual->reply).send(ListenerAudioAck::Accepted);
    }
    co_return actor::Result<>{};
  }
};

audio_actual::CaptureFrame frame(float speaker, float mic = 0.3f) {
  std::vector<float> m(1920);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = mic * std::sin(i * 0.3f);
  return {std::make_shared<const std::vector<float>>(std::move(m)), std::make_shared<const std::vector<float>>(1920, speaker),
          nullptr};
}

struct SourceFixture {
  std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>(std::filesystem::path("/tmp"));
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<Received> received = std::make_shared<Received>();

  async::Task<std::pair<SourceRef, testing::NoticeParent>> start(bool onboarding = false,
                                                                 std::optional<ListenerRef> listener = std::nullopt) {
    auto parent = co_await testing::spawn_notice_parent();
    auto recorder = co_await actor::spawn(std::nullopt, NotingRecorder{}, received);
    SourceArgs args;
    args.name = source_name("s1");
    args.session_id = "s1";
    args.runtime = runtime;
    args.audio_provider = provider;
    args.recorder = actor::ActorCell(recorder->actor);
    args.onboarding = onboarding;
    args.listener = listener ? ListenerTarget{ListenerTargetKind::Attached, listener}
                             : ListenerTarget{ListenerTargetKind::Disabled, std::nullopt};
    auto source = co_await spawn_source_actor(parent.parent, args);
    if (!source) throw std::runtime_error("source did not start");
    co_return std::pair{*source, std::move(parent)};
  }
};

TEST(SourceActor, FramesReachTheRecorderInCaptureOrderAndMutingZeroesTheMicrophone) {
  async::testing::run_paused([]() -> async::Task<void> {
    SourceFixture f;
    auto [source, parent] = co_await f.start();
    co_await async::sleep(10ms);
    EXPECT_EQ(f.provider->opened, std::vector<std::string>{"joined"});
    for (int i = 1; i <= 9; ++i) (void)f.provider->feed->try_send(CaptureItem{frame(float(i) / 100)});
    co_await async::sleep(100ms);
    (void)source.cast(SetMicMute{true});
    co_await async::sleep(10ms);
    auto muted = co_await source.call<bool>([](auto port) { return SourceMsg{GetMicMute{std::move(port)}}; });
    EXPECT_EQ(muted.value_or(false), true);
    (void)f.provider->feed->try_send(CaptureItem{frame(0.5f)});
    co_await async::sleep(100ms);
    {
      std::lock_guard lock(f.received->mutex);
      EXPECT_EQ(f.received->speaker_firsts.size(), 10u);
      if (f.received->speaker_firsts.size() < 10) co_return;
      for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(f.received->speaker_firsts[i], float(i + 1) / 100);
      EXPECT_GT(f.received->mic_maxima[0], 0.0f);  // voice-mask hangover keeps the first frames
      EXPECT_EQ(f.received->mic_maxima[9], 0.0f);
    }
    // Progress: initializing, then ready; the isolation flag once (not onboarding).
    EXPECT_EQ(f.runtime->progress().size(), 2u);
    if (f.runtime->progress().size() < 2) co_return;
    EXPECT_EQ(f.runtime->progress()[1].kind, ProgressEvent::Kind::audio_ready);
    int isolation = 0;
    for (auto& event : f.runtime->data()) isolation += event.kind == DataEvent::Kind::mic_isolated;
    EXPECT_EQ(isolation, 1);
    (void)co_await source.stop_and_wait("session_stop", 30s);
  }());
}

// A stop right after the capture made its frames: the source ends only once the listener has answered
// for each of them and the recorder has them, in capture order.
TEST(SourceActor, AStopHandsOnEveryFrameCapturedBeforeIt) {
  async::testing::run_paused([]() -> async::Task<void> {
    SourceFixture f;
    auto heard = std::make_shared<Received>();
    auto listener = co_await actor::spawn(std::nullopt, NotingListener{}, heard);
    auto [source, parent] = co_await f.start(false, listener->actor);
    co_await async::sleep(10ms);
    // More than the capture's queue holds: the capture loop is still handing frames over as the stop comes;
    // then the capture delivers five more, later but within the time a sound takes to become a frame.
    for (int i = 1; i <= 40; ++i) (void)co_await f.provider->feed->send(CaptureItem{frame(float(i) / 100)});
    source.stop("session_stop");
    co_await async::sleep(kCaptureTailWait / 2);
    for (int i = 41; i <= 45; ++i) (void)co_await f.provider->feed->send(CaptureItem{frame(float(i) / 100)});
    (void)co_await source.wait();
    std::vector<float> expected;
    for (int i = 1; i <= 45; ++i) expected.push_back(float(std::int16_t(float(i) / 100 * 32768.0f)));
    {
      std::lock_guard lock(heard->mutex);
      EXPECT_EQ(heard->speaker_firsts, expected);
    }
    std::lock_guard lock(f.received->mutex);
    EXPECT_EQ(f.received->speaker_firsts.size(), 45u);
    if (!f.received->speaker_firsts.empty()) { EXPECT_FLOAT_EQ(f.received->speaker_firsts.back(), 0.45f); }
    listener->actor.stop();
  }());
}

// A capture running behind: its backlog comes in a burst after the tail's time and is still handed on,
// while a frame that comes only as the device fills it, once the capture has caught up, is not waited for.
TEST(SourceActor, AStopTakesALateCapturesBacklogButNotWhatComesAfterItCaughtUp) {
  async::testing::run_paused([]() -> async::Task<void> {
    SourceFixture f;
    auto heard = std::make_shared<Received>();
    auto listener = co_await actor::spawn(std::nullopt, NotingListener{}, heard);
    auto [source, parent] = co_await f.start(false, listener->actor);
    co_await async::sleep(10ms);
    (void)co_await f.provider->feed->send(CaptureItem{frame(0.01f)});
    const auto stopped_at = async::Clock::global().now();
    source.stop("session_stop");
    co_await async::sleep(kCaptureTailWait - 5ms);
    for (int i = 2; i <= 60; ++i) (void)co_await f.provider->feed->send(CaptureItem{frame(float(i) / 100)});
    co_await async::sleep(kCaptureBacklogWait * 3);
    (void)f.provider->feed->try_send(CaptureItem{frame(0.99f)});
    (void)co_await source.wait();
    EXPECT_LT(async::Clock::global().now() - stopped_at, kCaptureTailWait + kCaptureBacklogLimit);
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->speaker_firsts.size(), 60u);
    if (!heard->speaker_firsts.empty()) {
      EXPECT_EQ(heard->speaker_firsts.back(), float(std::int16_t(0.60f * 32768.0f)));
    }
    listener->actor.stop();
  }());
}

TEST(SourceActor, CaptureFailuresStopTheSourceWithTheirText) {
  struct Case {
    std::optional<CaptureItem> last_item;  // none: the stream just ends
    std::string reason;
  };
  const std::vector<Case> cases{
      {std::nullopt, "capture stream ended unexpectedly"},
      {CaptureItem{audio_actual::CaptureError(audio_actual::CaptureError::Kind::MicStreamEnded)}, ""},
  };
  for (const auto& c : cases) {
    async::testing::run_paused([&]() -> async::Task<void> {
      SourceFixture f;
      auto [source, parent] = co_await f.start();
      co_await async::sleep(10ms);
      if (f.provider->feed) {
        if (c.last_item) (void)f.provider->feed->try_send(*c.last_item);
        f.provider->feed.reset();
      }
      auto started = co_await parent.notices.recv();
      auto end = co_await parent.notices.recv();
      const auto expected = c.last_item ? std::get<audio_actual::CaptureError>(*c.last_item).to_string() : c.reason;
      EXPECT_EQ(end->reason.value_or(""), expected);
      EXPECT_EQ(f.runtime->errors().size(), 1u);
      if (f.runtime->errors().empty()) co_return;
      const auto error = std::get<AudioError>(f.runtime->errors()[0]);
      EXPECT_EQ(error.error, expected);
      EXPECT_TRUE(error.is_fatal);
    }());
  }
}

// A capture that does not open fails the source's start with its text: nothing was captured, so no
// audio error is reported and the audio never reads as ready.
TEST(SourceActor, ACaptureThatDoesNotOpenFailsTheStart) {
  for (const std::string text : {"sound_server_not_running", "no input device found"}) {
    async::testing::run_paused([&]() -> async::Task<void> {
      SourceFixture f;
      f.provider->open_error = text;
      auto parent = co_await testing::spawn_notice_parent();
      SourceArgs args;
      args.name = source_name("s1");
      args.session_id = "s1";
      args.runtime = f.runtime;
      args.audio_provider = f.provider;
      args.listener = ListenerTarget{ListenerTargetKind::Disabled, std::nullopt};
      auto source = co_await spawn_source_actor(parent.parent, args);
      EXPECT_FALSE(source.has_value());
      if (source) co_return;
      const auto* failed = capture_open_failure(source.error());
      EXPECT_NE(failed, nullptr);
      EXPECT_EQ(failed ? failed->reason : "", text);
      EXPECT_TRUE(f.runtime->errors().empty());
      EXPECT_EQ(f.runtime->progress().size(), 1u);  // initializing only
    }());
  }
}

TEST(SourceActor, AnOnboardingSessionCapturesTheSystemAudioAlone) {
  async::testing::run_paused([]() -> async::Task<void> {
    SourceFixture f;
    auto [source, parent] = co_await f.start(true);
    co_await async::sleep(10ms);
    EXPECT_EQ(f.provider->opened, std::vector<std::string>{"speaker"});
    for (auto& event : f.runtime->data()) EXPECT_NE(event.kind, DataEvent::Kind::mic_isolated);
    (void)co_await source.stop_and_wait("session_stop", 30s);
  }());
}

}  // namespace
}  // namespace listener_core

namespace listener_core {
namespace {

class DeviceProvider : public FakeProvider {
 public:
  std::shared_ptr<audio_device::DeviceBackend> backend;
  std::vector<std::string> mics;
  int listed = 0;
  std::vector<std::string> list_mic_devices() override {
    ++listed;
    return mics;
  }
  std::shared_ptr<audio_device::DeviceBackend> device_backend() override { return backend; }
};

class FixedDevices : public audio_device::DeviceBackend {
 public:
  std::optional<audio_device::AudioDevice> input, output;
  std::vector<audio_device::AudioDevice> devices;
  std::expected<std::vector<audio_device::AudioDevice>, audio_device::AudioDeviceError> list_audio_devices() override {
    return devices;
  }
  std::expected<std::optional<audio_device::AudioDevice>, audio_device::AudioDeviceError> default_input_device() override {
    return input;
  }
  std::expected<std::optional<audio_device::AudioDevice>, audio_device::AudioDeviceError> default_output_device() override {
    return output;
  }
  std::expected<void, audio_device::AudioDeviceError> set_default_device(const audio_device::DeviceId&) override { return {}; }
};

TEST(SourceDevicePolicy, MicrophoneReplacementAndEchoCancellation) {
  using audio_device::AudioDirection;
  using audio_device::TransportType;
  testing::LogCapture log;
  auto devices = std::make_shared<FixedDevices>();
  devices->input = audio_device::AudioDevice{{"bt"}, "Headset Hands-Free", AudioDirection::Input, TransportType::Bluetooth};
  devices->devices = {*devices->input,
                      audio_device::AudioDevice{{"int"}, "Internal Microphone", AudioDirection::Input, TransportType::BuiltIn}};
  DeviceProvider provider;
  provider.backend = devices;

  EXPECT_EQ(resolve_mic_device(std::string("Chosen"), provider), "Chosen");
  EXPECT_EQ(provider.listed, 0);  // a requested device is not checked
  EXPECT_EQ(resolve_mic_device(std::nullopt, provider), std::nullopt);  // replacement not listed
  EXPECT_EQ(log.named("bluetooth_default_mic_replacement_unavailable").size(), 1u);
  provider.mics = {"Internal Microphone"};
  EXPECT_EQ(resolve_mic_device(std::nullopt, provider), "Internal Microphone");

  struct Case {
    bool headphones;
    const char* no_aec;
    bool replacement;
    AecDecision expected;
  };
  for (const auto& c : std::vector<Case>{{false, nullptr, false, {true, false, false}},
                                         {false, "1", false, {false, false, false}},
                                         {false, "true", false, {true, false, false}},
                                         {false, "11", false, {true, false, false}},
                                         {true, "0", false, {false, true, true}},
                                         {true, nullptr, true, {false, true, false}}}) {
    devices->output = c.headphones ? std::optional(audio_device::AudioDevice{{"o"}, "Headphones", AudioDirection::Output,
                                                                             TransportType::Pci})
                                   : std::nullopt;
    const auto got = decide_aec(c.replacement, provider, c.no_aec);
    EXPECT_EQ(got.aec_enabled, c.expected.aec_enabled) << c.headphones << (c.no_aec ? c.no_aec : "-");
    EXPECT_EQ(got.headphone_output, c.expected.headphone_output);
    EXPECT_EQ(got.mic_isolated, c.expected.mic_isolated);
  }
}

// A source stand-in that only lives until it is stopped.
class Bystander : public actor::Actor<SourceMsg, std::monostate, std::monostate> {
 public:
  async::Task<actor::Result<std::monostate>> on_start(SourceRef, std::monostate) override { co_return std::monostate{}; }
  async::Task<actor::Result<>> handle(SourceRef, SourceMsg, std::monostate&) override { co_return actor::Result<>{}; }
};

// Lets the device monitor's 1 s debounce pass, a second at a time, until `done` holds; false if it never
// does.
async::Task<bool> pass_debounce_until(std::function<bool()> done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) co_return true;
    async::Clock::global().advance(1s);
    std::this_thread::sleep_for(5ms);  // the monitor's threads look at the clock every 5 ms
    co_await async::sleep(1ms);
  }
  co_return done();
}

TEST(SourceDeviceWatcher, ADefaultInputChangeStopsTheSourceWithDeviceChange) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto parent = co_await testing::spawn_notice_parent();
    auto source = co_await actor::spawn_linked(std::nullopt, Bystander{}, std::monostate{}, parent.parent);
    auto events = std::make_shared<std::vector<device_monitor::DeviceEvent>>(
        std::vector<device_monitor::DeviceEvent>{device_monitor::DeviceListChanged{}, device_monitor::DefaultInputChanged{}});
    device_monitor::Watcher watcher = [events](device_monitor::StopChannel::Receiver stop,
                                               device_monitor::EventChannel::Sender raw) {
      for (auto& event : *events) raw.send(event);
      (void)stop.recv();
    };
    auto watching = spawn_device_watcher(source->actor, watcher);
    (void)co_await parent.notices.recv();  // started
    const bool stopped = co_await pass_debounce_until([&] { return source->actor.is_stopped(); });
    EXPECT_TRUE(stopped);
    auto end = co_await parent.notices.recv();
    EXPECT_EQ(end->reason.value_or(""), "device_change");
    watching.reset();
  }());
}

// A device monitor whose notices the test sends once the monitor runs.
class ScriptedMonitor {
 public:
  device_monitor::Watcher watcher() {
    return [shared = shared_](device_monitor::StopChannel::Receiver stop, device_monitor::EventChannel::Sender raw) {
      {
        std::lock_guard lock(shared->mutex);
        shared->raw.emplace(std::move(raw));
      }
      shared->running.notify_all();
      (void)stop.recv();
      std::lock_guard lock(shared->mutex);
      shared->raw.reset();
    };
  }
  void send(device_monitor::DeviceEvent event) {
    std::unique_lock lock(shared_->mutex);
    shared_->running.wait(lock, [this] { return shared_->raw.has_value(); });
    shared_->raw->send(std::move(event));
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable running;
    std::optional<device_monitor::EventChannel::Sender> raw;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The audio-device layer's Bluetooth hand-off indicator, raised for the scope.
class BluetoothHandOff {
 public:
  BluetoothHandOff() { audio_device::bluetooth_handoff_count().fetch_add(1); }
  ~BluetoothHandOff() { audio_device::bluetooth_handoff_count().fetch_sub(1); }
  BluetoothHandOff(const BluetoothHandOff&) = delete;
  BluetoothHandOff& operator=(const BluetoothHandOff&) = delete;
};

TEST(SourceDeviceWatcher, DefaultChangesDuringABluetoothHandOffAreLoggedAndLeaveTheSourceRunning) {
  testing::LogCapture log;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto parent = co_await testing::spawn_notice_parent();
    auto source = co_await actor::spawn_linked(std::nullopt, Bystander{}, std::monostate{}, parent.parent);
    (void)co_await parent.notices.recv();  // started
    ScriptedMonitor monitor;
    auto watching = spawn_device_watcher(source->actor, monitor.watcher());
    {
      BluetoothHandOff handoff;
      monitor.send(device_monitor::DefaultOutputChanged{true});
      monitor.send(device_monitor::DefaultInputChanged{});
      const bool both_seen =
          co_await pass_debounce_until([&] { return log.named("device_switch_ignored_bluetooth_handoff").size() == 2; });
      EXPECT_TRUE(both_seen);
    }
    co_await async::sleep(100ms);
    auto early_end = parent.notices.try_recv();
    EXPECT_FALSE(early_end.has_value()) << early_end->reason.value_or("");
    if (early_end) co_return;
    // Once the hand-off is over, the next change restarts the source.
    monitor.send(device_monitor::DefaultOutputChanged{false});
    const bool stopped = co_await pass_debounce_until([&] { return source->actor.is_stopped(); });
    EXPECT_TRUE(stopped);
    auto end = co_await parent.notices.recv();
    EXPECT_EQ(end->reason.value_or(""), "device_change");
    watching.reset();
  }());
  std::vector<std::string> ignored;
  for (auto& e : log.named("device_switch_ignored_bluetooth_handoff")) ignored.push_back(testing::field(e, "event"));
  EXPECT_THAT(ignored, ::testing::UnorderedElementsAre("DefaultOutputChanged", "DefaultInputChanged"));
  EXPECT_FALSE(log.contains("default_input_changed_restarting_source"));
  EXPECT_EQ(log.named("default_output_changed_restarting_source").size(), 1u);
}

}  // namespace
}  // namespace listener_core
