#pragma once
// The source actor, "source_<session id>": starts the capture loop for the microphone and the system
// audio, drains the captured frames at most 4 per message, mutes and masks the microphone, and hands
// each frame to the pipeline (towards the listener) and to its recorder backlog (towards the recorder,
// kept for the next recorder while there is none). A failed capture stream becomes
// an orderly stop with the failure as its reason, which the supervisor restarts. A stop hands on the
// frames already captured (what the capture delivers within 500 ms, queued or pending for the listener)
// before the source ends; the listener's share within 2 s.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <actor/actor.hpp>
#include <async/cancel.hpp>
#include <async/mpsc.hpp>
#include <audio-actual/provider.hpp>

#include "listener-core/source/pipeline.hpp"

namespace listener_core {

inline constexpr std::string_view kSourceTarget = "listener_core::actors::source";
inline constexpr std::string_view kStreamTarget = "listener_core::actors::source::stream";
inline constexpr std::uint32_t kCaptureSampleRate = 16000;
inline constexpr std::size_t kFrameQueueCapacity = 32;
inline constexpr std::size_t kFramesPerMessage = 4;
// At its stop the source still takes what the capture delivers for this long, so that the frames of
// everything heard before the stop come in: a sound takes a while from the device to a frame here (the
// server's fragments, the microphone's 60 ms deliveries, the 120 ms chunk, the pairing of both sides),
// and the system audio comes several hundred milliseconds after the microphone (measured on a private
// server where both hear the same sound: up to about half a second). The capture loop is given a
// little more to hand its last frame over.
inline constexpr async::Duration kCaptureTailWait = std::chrono::milliseconds(1000);
inline constexpr async::Duration kCaptureTailGrace = std::chrono::milliseconds(50);
// After that time a capture that runs behind (its reader late on a loaded machine) still holds audio of
// before the stop: what it hands over within kCaptureBacklogWait of asking is taken too (a capture that
// has caught up delivers its next 120 ms chunk only as the device fills it), for at most
// kCaptureBacklogLimit more.
inline constexpr async::Duration kCaptureBacklogWait = std::chrono::milliseconds(20);
inline constexpr async::Duration kCaptureBacklogLimit = std::chrono::seconds(3);
// At its stop the source hands the listener what it captured within this time.
inline constexpr async::Duration kStopDeliveryLimit = std::chrono::seconds(2);

// rate x 120 / 1000, within 1024..7168.
std::size_t chunk_size_for_rate(std::uint32_t sample_rate);

// The microphone to open: the requested one, else the replacement of a Bluetooth default microphone
// when the provider lists it, else none (the system default).
std::optional<std::string> resolve_mic_device(const std::optional<std::string>& requested, AudioProvider& provider);

struct AecDecision {
  bool aec_enabled = true;
  bool headphone_output = false;
  bool mic_isolated = false;
};
// Echo cancellation runs unless the default output is headphone-type or NO_AEC is exactly "1".
AecDecision decide_aec(bool bluetooth_replacement_in_use, AudioProvider& provider, const char* no_aec);

// Stops the source with "device_change" when the default input or output changes (not during a
// Bluetooth hand-off). Stopping it stops the monitor; its thread then ends by itself.
struct DeviceWatcher {
  device_monitor::DeviceMonitorHandle monitor;
};
std::unique_ptr<DeviceWatcher> spawn_device_watcher(const SourceRef& source, device_monitor::Watcher watcher);

struct CapturedFrame {
  audio_actual::CaptureFrame frame;
  bool muted = false;
};

struct SourceState {
  ListenerTarget listener;
  std::shared_ptr<void> provider_handle;
  std::unique_ptr<DeviceWatcher> device_watcher;
  std::string session_id;
  std::unique_ptr<AudioPipeline> pipeline;
  // The buffers of the microphone channel of the frames handed on (they come back from their last reader).
  std::shared_ptr<audio_actual::RunPool> mic_buffers = std::make_shared<audio_actual::RunPool>();
  std::optional<std::filesystem::path> session_dir;
  std::optional<std::string> mic_device;
  std::optional<std::string> resolved_mic_device;
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<AudioProvider> audio_provider;
  std::shared_ptr<std::atomic<bool>> mic_muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> frames_scheduled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::int64_t>> capture_tail_until = std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<async::JoinHandle<void>> stream_task;
  std::optional<async::CancelToken> stream_cancel;
  std::optional<async::MpscReceiver<CapturedFrame>> frame_queue;
  std::optional<CapturedFrame> peeked;  // taken from the queue to see that more wait; the next one out
  std::optional<actor::ActorCell> recorder;
  bool onboarding = false;
  ChannelMode channel_mode = ChannelMode::MicAndSpeaker;
};

class SourceActor : public actor::Actor<SourceMsg, SourceState, SourceArgs> {
 public:
  async::Task<actor::Result<SourceState>> on_start(SourceRef self, SourceArgs args) override;
  async::Task<actor::Result<>> handle(SourceRef self, SourceMsg message, SourceState& state) override;
  async::Task<actor::Result<>> on_stop(SourceRef self, SourceState& state) override;
};

// The spawn function the session supervisor's `SessionChildren::spawn_source` takes.
async::Task<SpawnResult<SourceRef>> spawn_source_actor(actor::ActorCell supervisor, SourceArgs args);

// What a source's start fails with when its capture does not open (no sound server, no device): the
// source does not start, and neither does its session. `reason` is the capture's error text.
struct CaptureOpenFailed {
  std::string reason;
  const std::string& to_string() const { return reason; }
};
// The capture failure a failed spawn carries, when that is why it failed.
const CaptureOpenFailed* capture_open_failure(const actor::SpawnError& error);

// The capture-loop task (spawned by the source; declared for tests).
struct StreamLoopInputs {
  std::optional<std::string> mic_device;
  std::optional<std::filesystem::path> session_dir;
  SourceRef source;
  async::CancelToken cancel;
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<AudioProvider> audio_provider;
  async::MpscSender<CapturedFrame> frames;
  std::shared_ptr<std::atomic<bool>> frames_scheduled;
  bool aec = false;
  ChannelMode mode = ChannelMode::MicAndSpeaker;
  // Set by the stop before it cancels: until then (clock ticks of async::TimePoint) the loop hands on
  // what the capture still delivers.
  std::shared_ptr<std::atomic<std::int64_t>> tail_until = std::make_shared<std::atomic<std::int64_t>>(0);
};
async::Task<void> source_stream_loop(StreamLoopInputs inputs, audio_actual::CaptureStream stream);

// The PulseAudio device layer behind the source: silence on the default output as the provider handle,
// the joined microphone and system-audio capture, the system audio alone.
class PulseAudioProvider : public AudioProvider {
 public:
  explicit PulseAudioProvider(audio_actual::AudioProvider provider = {}) : provider_(std::move(provider)) {}
  std::shared_ptr<void> open_provider_handle() override { return play_silence(); }
  std::expected<void, std::string> probe_microphone(std::optional<std::string> device) override;
  std::expected<void, std::string> probe_system_audio() override;
  std::shared_ptr<void> play_silence() override;
  std::vector<std::string> list_mic_devices() override { return provider_.list_mic_devices(); }
  std::shared_ptr<audio_device::DeviceBackend> device_backend() override;
  std::optional<device_monitor::Watcher> device_watcher() override { return device_monitor::pulse_watcher(); }
  std::expected<audio_actual::CaptureStream, std::string> open_joined_capture(JoinedCaptureParams params) override;
  std::expected<audio_actual::CaptureStream, std::string> open_speaker_capture(std::uint32_t sample_rate,
                                                                             std::size_t chunk_size) override;
  std::expected<audio_actual::CaptureStream, std::string> open_mic_stream(std::optional<std::string> device,
                                                                        std::uint32_t sample_rate,
                                                                        std::size_t chunk_size) override;

 private:
  audio_actual::AudioProvider provider_;
};

}  // namespace listener_core

namespace listener_core {

// The real recorder and source behind the supervisor; the listener stays for its own factory to fill in.
std::shared_ptr<SessionChildren> capture_session_children(RecorderOptions recorder_options = {});

}  // namespace listener_core
