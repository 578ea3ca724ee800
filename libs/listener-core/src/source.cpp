#include "listener-core/source/source.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <actor/spawn.hpp>
#include <async/pooled.hpp>
#include <audio-device/classify.hpp>
#include <base/log.hpp>
#include <thread>

#include "listener-core/session/lifecycle.hpp"

namespace listener_core {

using namespace std::chrono_literals;

std::size_t chunk_size_for_rate(std::uint32_t sample_rate) {
  return std::clamp<std::size_t>(std::size_t(sample_rate) * 120 / 1000, 1024, 7168);
}

std::optional<std::string> resolve_mic_device(const std::optional<std::string>& requested, AudioProvider& provider) {
  if (requested) return requested;
  auto backend = provider.device_backend();
  if (!backend) return std::nullopt;
  const auto replacement = audio_device::bluetooth_mic_replacement(*backend);
  if (!replacement) return std::nullopt;
  const auto names = provider.list_mic_devices();
  if (std::find(names.begin(), names.end(), replacement->name) != names.end()) {
    base::log::info(kStreamTarget, "bluetooth_default_mic_replaced", {{"device", replacement->name}});
    return replacement->name;
  }
  base::log::warn(kStreamTarget, "bluetooth_default_mic_replacement_unavailable", {{"device", replacement->name}});
  return std::nullopt;
}

AecDecision decide_aec(bool bluetooth_replacement_in_use, AudioProvider& provider, const char* no_aec) {
  std::optional<audio_device::AudioDevice> headphone;
  if (auto backend = provider.device_backend()) headphone = audio_device::default_headphone_output(*backend);
  if (headphone) {
    base::log::info(kStreamTarget, "aec_disabled_headphone_output",
                    {{"device", headphone->name}, {"transport", audio_device::transport_name(headphone->transport_type)}});
  }
  const bool no_aec_set = no_aec != nullptr && std::strcmp(no_aec, "1") == 0;
  return AecDecision{!headphone && !no_aec_set, headphone.has_value(), headphone.has_value() && !bluetooth_replacement_in_use};
}

std::unique_ptr<DeviceWatcher> spawn_device_watcher(const SourceRef& source, device_monitor::Watcher watcher) {
  auto [tx, rx] = device_monitor::EventChannel::make(1);
  auto monitor = device_monitor::start_device_monitor(std::move(tx), 1s, std::move(watcher));
  std::thread([rx = std::move(rx), source]() mutable {
    while (auto event = rx.recv()) {
      if (std::holds_alternative<device_monitor::DeviceListChanged>(*event)) continue;
      const bool input = std::holds_alternative<device_monitor::DefaultInputChanged>(*event);
      if (audio_device::bluetooth_handoff_active()) {
        base::log::info(kSourceTarget, "device_switch_ignored_bluetooth_handoff",
                        {{"event", input ? "DefaultInputChanged" : "DefaultOutputChanged"}});
        continue;
      }
      base::log::info(kSourceTarget,
                      input ? "default_input_changed_restarting_source" : "default_output_changed_restarting_source");
      source.stop("device_change");
    }
  }).detach();
  return std::make_unique<DeviceWatcher>(DeviceWatcher{std::move(monitor)});
}

// ---- the capture loop

namespace {

// A stopping source still takes what the capture made before the stop: `first` (read as the stop came,
// if any), every item the capture delivers until `in.tail_until`, which covers the capture's delay, and
// then the backlog of a capture running behind (a loaded machine): items it hands over at once, up to
// kCaptureBacklogLimit more. A read that has to wait for the device means the capture has caught up.
async::Task<void> hand_over_tail(StreamLoopInputs& in, audio_actual::CaptureStream& stream,
                                 std::optional<audio_actual::CaptureItem> first) {
  const async::TimePoint until{async::TimePoint::duration(in.tail_until->load())};
  const auto backlog_until = until + kCaptureBacklogLimit;
  std::optional<audio_actual::CaptureItem> item = std::move(first);
  for (;;) {
    if (item) {
      auto* frame = std::get_if<audio_actual::CaptureFrame>(&*item);
      if (!frame) co_return;  // the capture failed
      CapturedFrame captured{std::move(*frame), in.mic_muted->load()};
      auto sent = co_await in.frames.send(std::move(captured));
      if (!sent) co_return;
    }
    const auto now = async::Clock::global().now();
    if (now >= backlog_until) co_return;
    const auto wait = now < until ? until - now : kCaptureBacklogWait;
    auto next = co_await async::timeout(wait, stream.next());  // an abandoned read takes nothing
    if (!next || !*next) co_return;  // the time is up, or the capture ended
    item = std::move(*next);
  }
}

}  // namespace

async::Task<void> source_stream_loop(StreamLoopInputs in, audio_actual::CaptureStream stream) {
  for (;;) {
    auto item = co_await stream.next();
    if (in.cancel.is_cancelled()) {
      co_await hand_over_tail(in, stream, std::move(item));
      co_return;
    }
    if (!item) {
      (void)in.source.cast(StreamFailed{"capture stream ended unexpectedly"});
      co_return;
    }
    if (auto* error = std::get_if<audio_actual::CaptureError>(&*item)) {
      const auto text = error->to_string();
      base::log::error(kStreamTarget, "capture_stream_failed", {{"error.message", text}});
      (void)in.source.cast(StreamFailed{text});
      co_return;
    }
    CapturedFrame captured{std::get<audio_actual::CaptureFrame>(std::move(*item)), in.mic_muted->load()};
    auto sent = co_await in.frames.send(std::move(captured));
    if (in.cancel.is_cancelled()) {
      if (!sent) co_return;
      co_await hand_over_tail(in, stream, std::nullopt);
      co_return;
    }
    if (!sent) {
      base::log::debug(kStreamTarget, "capture_frame_queue_closed");
      co_return;
    }
    if (in.frames_scheduled->exchange(true)) continue;  // a wake-up is already in flight
    if (!in.source.cast(ProcessQueuedFrames{})) {
      if (!in.cancel.is_cancelled()) base::log::debug(kStreamTarget, "failed_to_schedule_capture_frames");
      co_return;
    }
  }
}

namespace {

// The capture as the source's mode and the state's devices ask for it: the joined microphone and
// system audio, or the system audio alone while onboarding.
struct CapturePlan {
  ChannelMode mode = ChannelMode::MicAndSpeaker;
  bool aec = false;
  bool mic_isolated = false;
};

// Fixes the channel mode, resets the pipeline and decides the microphone and echo cancellation.
CapturePlan plan_capture(SourceState& state) {
  const auto new_mode = state.onboarding ? ChannelMode::SpeakerOnly : ChannelMode::MicAndSpeaker;
  const bool mode_changed = new_mode != state.channel_mode;
  state.channel_mode = new_mode;
  base::log::info(kStreamTarget, "start_source_loop",
                  {{"new_mode", channel_mode_name(new_mode)}, {"mode_changed", mode_changed}});
  state.pipeline->reset();
  state.resolved_mic_device = resolve_mic_device(state.mic_device, *state.audio_provider);
  const auto aec =
      decide_aec(!state.mic_device && state.resolved_mic_device, *state.audio_provider, std::getenv("NO_AEC"));
  return {new_mode, aec.aec_enabled, aec.mic_isolated};
}

// Opens the planned capture on the blocking pool.
async::Task<std::expected<audio_actual::CaptureStream, std::string>> open_capture(const SourceState& state,
                                                                                  CapturePlan plan) {
  JoinedCaptureParams params{state.resolved_mic_device, state.session_dir, chunk_size_for_rate(kCaptureSampleRate),
                             kCaptureSampleRate, plan.aec};
  auto provider = state.audio_provider;
  auto open = [provider, params, speaker_only = plan.mode == ChannelMode::SpeakerOnly] {
    return speaker_only ? provider->open_speaker_capture(kCaptureSampleRate, chunk_size_for_rate(kCaptureSampleRate))
                        : provider->open_joined_capture(params);
  };
  auto stream = co_await async::run_blocking(std::move(open));
  co_return stream;
}

// Spawns the capture loop on the opened capture.
void start_source_loop(const SourceRef& self, SourceState& state, CapturePlan plan, audio_actual::CaptureStream stream) {
  auto [tx, rx] = async::mpsc_bounded<CapturedFrame>(kFrameQueueCapacity);
  state.frames_scheduled->store(false);
  state.frame_queue.emplace(std::move(rx));
  state.stream_cancel.emplace();
  StreamLoopInputs inputs{state.resolved_mic_device, state.session_dir, self,           *state.stream_cancel,
                          state.mic_muted,           state.audio_provider, std::move(tx), state.frames_scheduled,
                          plan.aec,                  plan.mode,            state.capture_tail_until};
  state.stream_task.emplace(async::spawn(source_stream_loop(std::move(inputs), std::move(stream))));
}

// Every frame goes into the recorder backlog, also while there is no recorder: the next one gets it.
void feed_recorder(SourceState& state, const OutgoingFrame& frame) {
  std::optional<RecorderRef> recorder;
  if (state.recorder) recorder = RecorderRef::from(*state.recorder);
  state.pipeline->feed_recorder(std::move(recorder), frame);
}

void process_frame(SourceState& state, const CapturedFrame& captured) {
  const auto& frame = captured.frame;
  static const std::vector<float> kNothing;
  const auto& raw_mic = frame.mic ? *frame.mic : kNothing;
  const auto& speaker = frame.speaker ? *frame.speaker : kNothing;
  if (state.channel_mode != ChannelMode::SpeakerOnly) state.pipeline->report_mic_dropouts(raw_mic, frame.mic_filled);

  auto mic = state.mic_buffers->take();
  if (state.channel_mode == ChannelMode::SpeakerOnly) {
    mic.assign(speaker.size(), 0.0f);
  } else {
    const auto& source = frame.mic_aec ? *frame.mic_aec : raw_mic;
    if (captured.muted) mic.assign(source.size(), 0.0f);
    else mic.assign(source.begin(), source.end());
  }
  state.pipeline->mask_nonspeech(mic);
  OutgoingFrame outgoing{audio_actual::pooled_samples(state.mic_buffers, std::move(mic)),
                         frame.speaker ? frame.speaker : async::make_pooled<const std::vector<float>>(),
                         state.channel_mode};
  state.pipeline->deliver_frame(outgoing, state.listener);
  feed_recorder(state, outgoing);
}

}  // namespace

// ---- the actor

async::Task<actor::Result<SourceState>> SourceActor::on_start(SourceRef self, SourceArgs args) {
  args.runtime->runtime_emit_progress({ProgressEvent::Kind::audio_initializing, args.session_id, std::nullopt});
  SourceState state;
  state.provider_handle = args.audio_provider->open_provider_handle();
  base::log::info(kSourceTarget, "", {{"mic_device", args.mic_device.value_or("")}, {std::string(kSessionIdField), args.session_id}});
  state.pipeline = std::make_unique<AudioPipeline>(args.runtime, args.session_id);
  state.listener = std::move(args.listener);
  state.recorder = std::move(args.recorder);
  state.session_id = args.session_id;
  state.session_dir = std::move(args.session_dir);
  state.mic_device = std::move(args.mic_device);
  state.runtime = args.runtime;
  state.audio_provider = args.audio_provider;
  state.onboarding = args.onboarding;

  const auto plan = plan_capture(state);
  auto opened = co_await open_capture(state, plan);
  if (!opened) {
    base::log::warn(kSourceTarget, "source_capture_open_failed",
                    {{"reason", opened.error()}, {std::string(kSessionIdField), state.session_id}});
    co_return std::unexpected(actor::Error(CaptureOpenFailed{opened.error()}));
  }
  start_source_loop(self, state, plan, std::move(*opened));
  state.runtime->runtime_emit_progress({ProgressEvent::Kind::audio_ready, state.session_id, state.resolved_mic_device});
  if (state.channel_mode == ChannelMode::MicAndSpeaker) {
    DataEvent isolated{DataEvent::Kind::mic_isolated, state.session_id};
    isolated.flag = plan.mic_isolated;
    state.runtime->runtime_emit_data(isolated);
  }
  if (auto watcher = state.audio_provider->device_watcher()) {
    state.device_watcher.reset();
    state.device_watcher = spawn_device_watcher(self, std::move(*watcher));
  }
  co_return state;
}

async::Task<actor::Result<>> SourceActor::handle(SourceRef self, SourceMsg message, SourceState& state) {
  if (auto* mute = std::get_if<SetMicMute>(&message)) {
    state.mic_muted->store(mute->muted);
  } else if (auto* get_mute = std::get_if<GetMicMute>(&message)) {
    (void)std::move(get_mute->reply).send(state.mic_muted->load());
  } else if (auto* get_device = std::get_if<GetMicDevice>(&message)) {
    (void)std::move(get_device->reply).send(state.resolved_mic_device);
  } else if (auto* prepare = std::get_if<PrepareListenerRefresh>(&message)) {
    state.listener = ListenerTarget{ListenerTargetKind::Detached, std::nullopt};
    const double seconds = state.pipeline->replay_history();
    (void)std::move(prepare->reply).send(seconds);
  } else if (auto* set = std::get_if<SetListener>(&message)) {
    state.listener = std::move(set->target);
    if (state.listener.kind == ListenerTargetKind::Attached && state.listener.listener) {
      state.pipeline->flush_pending(*state.listener.listener, std::numeric_limits<std::size_t>::max());
    } else if (state.listener.kind == ListenerTargetKind::Disabled) {
      state.pipeline->clear_pending();
    }
  } else if (auto* recorder = std::get_if<SetRecorder>(&message)) {
    state.recorder = std::move(recorder->recorder);
  } else if (std::holds_alternative<ProcessQueuedFrames>(message)) {
    state.frames_scheduled->store(false);
    if (!state.frame_queue) co_return actor::Result<>{};
    const auto next = [&]() -> std::optional<CapturedFrame> {
      if (state.peeked) return std::exchange(state.peeked, std::nullopt);
      return state.frame_queue->try_recv();
    };
    for (std::size_t i = 0; i < kFramesPerMessage; ++i) {
      auto captured = next();
      if (!captured) break;
      process_frame(state, *captured);
    }
    // More queued: one wake-up, unless the capture loop already sent one.
    if (!state.peeked) state.peeked = state.frame_queue->try_recv();
    if (state.peeked && !state.frames_scheduled->exchange(true)) {
      if (!self.cast(ProcessQueuedFrames{})) {
        co_return std::unexpected(actor::Error("failed to schedule queued capture frames"));
      }
    }
  } else if (auto* failed = std::get_if<StreamFailed>(&message)) {
    base::log::warn(kSourceTarget, "source_stream_failed_stopping",
                    {{"reason", failed->reason}, {std::string(kSessionIdField), state.session_id}});
    state.runtime->runtime_emit_error(AudioError{state.session_id, failed->reason, state.resolved_mic_device, true});
    self.stop(failed->reason);
  }
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> SourceActor::on_stop(SourceRef, SourceState& state) {
  state.device_watcher.reset();  // stops the monitor; the watcher thread ends with its channel
  const auto tail_until = async::Clock::global().now() + kCaptureTailWait;
  state.capture_tail_until->store(tail_until.time_since_epoch().count());
  if (state.stream_cancel) state.stream_cancel->cancel();
  state.stream_cancel.reset();
  // Every frame captured before the stop goes on: to the listener, which gets it before it is stopped
  // itself, and to the recorder. The capture loop hands over what the capture delivers within
  // kCaptureTailWait, the time a sound takes from the device to a frame here, and a late capture's backlog.
  if (state.peeked && state.pipeline) process_frame(state, *state.peeked);
  state.peeked.reset();
  if (state.frame_queue) {
    const auto drain = [&] {
      while (auto captured = state.frame_queue->try_recv()) {
        if (state.pipeline) process_frame(state, *captured);
      }
    };
    for (;;) {
      drain();
      if (!state.stream_task || state.stream_task->is_finished() ||
          async::Clock::global().now() >= tail_until + kCaptureBacklogLimit + kCaptureTailGrace) {
        break;
      }
      co_await async::sleep(5ms);
    }
    state.frame_queue->close();
    drain();  // a frame the capture loop was handing over as the queue closed
  }
  if (state.pipeline) (void)co_await state.pipeline->finish_listener_delivery(state.listener, kStopDeliveryLimit);
  if (state.pipeline) co_await state.pipeline->close_recorder_channel();
  if (state.stream_task) state.stream_task->cancel();
  co_return actor::Result<>{};
}

const CaptureOpenFailed* capture_open_failure(const actor::SpawnError& error) {
  return error.error ? error.error->get<CaptureOpenFailed>() : nullptr;
}

async::Task<SpawnResult<SourceRef>> spawn_source_actor(actor::ActorCell supervisor, SourceArgs args) {
  auto name = args.name;
  auto spawned = co_await actor::spawn_linked(std::move(name), SourceActor{}, std::move(args), supervisor);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  co_return spawned->actor;
}

// ---- PulseAudio

std::shared_ptr<audio_device::DeviceBackend> PulseAudioProvider::device_backend() {
  return audio_device::pulse_device_backend();
}

std::shared_ptr<void> PulseAudioProvider::play_silence() {
  return std::make_shared<audio_actual::PlaybackStop>(provider_.play_silence());
}

std::expected<void, std::string> PulseAudioProvider::probe_microphone(std::optional<std::string> device) {
  if (auto probed = provider_.probe_mic(device, std::chrono::seconds(1)); !probed)
    return std::unexpected(probed.error().to_string());
  return {};
}

std::expected<void, std::string> PulseAudioProvider::probe_system_audio() {
  if (auto probed = provider_.probe_speaker(); !probed) return std::unexpected(probed.error().to_string());
  return {};
}

std::expected<audio_actual::CaptureStream, std::string> PulseAudioProvider::open_joined_capture(
    JoinedCaptureParams params) {
  audio_actual::CaptureConfig config;
  config.mic_device = std::move(params.mic_device);
  if (params.session_dir) config.raw_tap = audio_actual::RawTapTarget{params.session_dir->string(), false};
  config.chunk_size = params.chunk_size;
  config.sample_rate = params.sample_rate;
  config.echo_cancellation = params.aec;
  auto stream = provider_.open_capture(std::move(config));
  if (!stream) return std::unexpected(stream.error().to_string());
  return std::move(*stream);
}

std::expected<audio_actual::CaptureStream, std::string> PulseAudioProvider::open_speaker_capture(std::uint32_t sample_rate,
                                                                                                 std::size_t chunk_size) {
  auto stream = provider_.open_speaker_capture(sample_rate, chunk_size);
  if (!stream) return std::unexpected(stream.error().to_string());
  return std::move(*stream);
}

std::expected<audio_actual::CaptureStream, std::string> PulseAudioProvider::open_mic_stream(std::optional<std::string> device,
                                                                                            std::uint32_t sample_rate,
                                                                                            std::size_t chunk_size) {
  auto stream = provider_.open_mic_capture(device, sample_rate, chunk_size);
  if (!stream) return std::unexpected(stream.error().to_string());
  return std::move(*stream);
}

}  // namespace listener_core

namespace listener_core {

std::shared_ptr<SessionChildren> capture_session_children(RecorderOptions recorder_options) {
  auto children = std::make_shared<SessionChildren>();
  children->spawn_recorder = [recorder_options](actor::ActorCell supervisor, RecorderArgs args) {
    return spawn_recorder_actor(std::move(supervisor), std::move(args), recorder_options);
  };
  children->spawn_source = [](actor::ActorCell supervisor, SourceArgs args) {
    return spawn_source_actor(std::move(supervisor), std::move(args));
  };
  return children;
}

}  // namespace listener_core
