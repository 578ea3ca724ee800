#include "listener-core/source/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <async/clock.hpp>
#include <base/log.hpp>

namespace listener_core {

using namespace std::chrono_literals;

namespace {

constexpr auto kAmplitudeInterval = 100ms;

vad_masking::VadMaskConfig voice_mask_config() { return {6, 0.0005f, true}; }

using SharedChannels = boost::container::small_vector<SharedPcm, 2>;

// A request for both channels takes `after_write` along (see ListenerDualAudio); one channel's leaves it
// to the caller.
ListenerMsg listener_request(const SharedChannels& audio, ws_client::AfterWrite& after_write,
                             actor::ReplyPort<ListenerAudioAck> port) {
  if (audio.size() == 1) return ListenerAudio{audio[0], std::move(port)};
  return ListenerDualAudio{audio[0], audio[1], std::move(port), std::move(after_write)};
}

// The bytes of one channel in a string of `pool`, shared.
SharedPcm pooled_pcm(const std::shared_ptr<SharedPcmPool>& pool, std::span<const std::uint8_t> bytes) {
  auto text = pool->take();
  text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return SharedPcm(async::share_pooled(pool, std::move(text)));
}

// A delivery's hold on the recorder's wake-up, ended once when it runs or goes.
ws_client::AfterWrite recorder_wake_release(std::shared_ptr<RecorderBacklog> backlog) {
  if (!backlog) return {};
  return ws_client::AfterWrite(std::move(backlog),
                               [](void* held) noexcept { static_cast<RecorderBacklog*>(held)->release_wake(); });
}

}  // namespace

SharedPcm::SharedPcm(std::span<const std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}

std::span<const std::uint8_t> SharedPcm::bytes() const {
  if (!bytes_) return {};
  return {reinterpret_cast<const std::uint8_t*>(bytes_->data()), bytes_->size()};
}

std::string_view channel_mode_name(ChannelMode mode) {
  switch (mode) {
    case ChannelMode::MicOnly: return "MicOnly";
    case ChannelMode::SpeakerOnly: return "SpeakerOnly";
    case ChannelMode::MicAndSpeaker: return "MicAndSpeaker";
  }
  return "MicAndSpeaker";
}

std::vector<std::uint8_t> pcm16(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  pcm16_into(samples, out);
  return out;
}

void pcm16_into(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  // Sized once, then written in place: no capacity check per byte.
  out.resize(samples.size() * 2);
  std::uint8_t* bytes = out.data();
  for (float x : samples) {
    const float scaled = std::isnan(x) ? 0.0f : std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    *bytes++ = static_cast<std::uint8_t>(value & 0xFF);
    *bytes++ = static_cast<std::uint8_t>(value >> 8);
  }
}

float next_level(float previous, std::span<const float> samples) {
  double sum = 0;
  std::size_t finite = 0;
  for (float x : samples) {
    if (!std::isfinite(x)) continue;
    sum += double(x) * x;
    ++finite;
  }
  float value = 0;
  if (finite > 0) {
    const double mean_square = sum / finite;
    if (mean_square > 0) value = static_cast<float>((20 * std::log10(std::sqrt(mean_square)) + 60) / 60);
  }
  value = std::clamp(value, 0.0f, 1.0f) * 0.7f;
  return previous * 0.3f + value;
}

AudioPipeline::AudioPipeline(std::shared_ptr<ListenerRuntime> runtime, std::string session_id)
    : session_id_(std::move(session_id)),
      runtime_(std::move(runtime)),
      amplitude_emitted_at_(async::Clock::global().now() - kAmplitudeInterval),
      voice_mask_(std::make_unique<vad_masking::StreamingVadMask>(voice_mask_config())),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      pcm_pool_(std::make_shared<PcmPool>()) {
  auto [listener_tx, listener_rx] = async::mpsc_bounded<ListenerDelivery>(kDeliveryCapacity);
  listener_tx_.emplace(std::move(listener_tx));
  listener_task_.emplace(async::spawn(pipeline_send_to_listener(std::move(listener_rx), generation_, pcm_pool_)));
  recorder_backlog_ = std::make_shared<RecorderBacklog>();
  recorder_task_.emplace(async::spawn(pipeline_send_to_recorder(recorder_backlog_)));
}

AudioPipeline::~AudioPipeline() {
  // The listener task ends by itself once its channel is closed and drained.
  if (listener_task_) listener_task_->detach();
}

void AudioPipeline::reset() {
  mic_level_ = speaker_level_ = 0;
  amplitude_emitted_at_ = async::Clock::global().now() - kAmplitudeInterval;
  dropouts_ = {};
  pending_.clear();
  overflow_warned_ = false;
  history_.clear();
  history_samples_ = 0;
  generation_->fetch_add(1);
  if (recorder_task_) recorder_task_->cancel();
  recorder_backlog_ = std::make_shared<RecorderBacklog>();
  recorder_task_.emplace(async::spawn(pipeline_send_to_recorder(recorder_backlog_)));
  voice_mask_ = std::make_unique<vad_masking::StreamingVadMask>(voice_mask_config());
}

void AudioPipeline::report_mic_dropouts(std::span<const float> raw_mic, std::size_t filled) {
  if (dropouts_.reported) return;
  if (!dropouts_.started) {
    if (std::all_of(raw_mic.begin(), raw_mic.end(), [](float x) { return x == 0.0f; })) return;
    dropouts_.started = true;
  }
  dropouts_.filled_samples += std::min(filled, raw_mic.size());
  dropouts_.total_samples += raw_mic.size();
  if (dropouts_.total_samples < kHistoryMaxSamples) return;
  const float ratio = static_cast<float>(dropouts_.filled_samples) / static_cast<float>(dropouts_.total_samples);
  dropouts_.filled_samples = dropouts_.total_samples = 0;
  if (ratio < 0.15f) return;
  base::log::warn(kPipelineTarget, "mic_dropouts_detected", {{"ratio", double(ratio)}});
  if (!event_session_id_.is_set()) event_session_id_ = session_id_;
  DataEvent event{DataEvent::Kind::dropouts, event_session_id_};
  event.ratio = ratio;
  runtime_->runtime_emit_data(std::move(event));
  dropouts_.reported = true;
}

void AudioPipeline::mask_nonspeech(std::span<float> mic) { voice_mask_->process(mic); }

void AudioPipeline::emit_amplitude_if_due() {
  const auto now = async::Clock::global().now();
  if (now - amplitude_emitted_at_ < kAmplitudeInterval) return;
  if (!event_session_id_.is_set()) event_session_id_ = session_id_;
  DataEvent event{DataEvent::Kind::amplitude, event_session_id_};
  event.mic = static_cast<std::uint16_t>(std::clamp(mic_level_ * 1000.0f, 0.0f, 65535.0f));
  event.speaker = static_cast<std::uint16_t>(std::clamp(speaker_level_ * 1000.0f, 0.0f, 65535.0f));
  runtime_->runtime_emit_data(std::move(event));
  amplitude_emitted_at_ = now;
}

void AudioPipeline::deliver_frame(const OutgoingFrame& frame, const ListenerTarget& target) {
  history_.push_back(frame);
  history_samples_ += frame.sample_count();
  while (history_samples_ > kHistoryMaxSamples && !history_.empty()) {
    history_samples_ -= std::min(history_samples_, history_.front().sample_count());
    history_.pop_front();
  }
  if (history_.empty()) history_samples_ = 0;

  mic_level_ = next_level(mic_level_, frame.mic ? std::span<const float>(*frame.mic) : std::span<const float>{});
  emit_amplitude_if_due();
  speaker_level_ =
      next_level(speaker_level_, frame.speaker ? std::span<const float>(*frame.speaker) : std::span<const float>{});
  emit_amplitude_if_due();

  switch (target.kind) {
    case ListenerTargetKind::Detached:
      buffer_push(frame);
      base::log::debug(kPipelineTarget, "listener_unavailable_buffering", {{"buffered", pending_.size()}});
      break;
    case ListenerTargetKind::Attached:
      if (!target.listener) break;
      if (!pending_.empty()) {
        buffer_push(frame);
        flush_pending(*target.listener, 2);
      } else if (!try_deliver(*target.listener, frame, /*hold_recorder_wake=*/true)) {
        buffer_push(frame);
      }
      break;
    case ListenerTargetKind::Disabled: break;
  }
}

void AudioPipeline::buffer_push(OutgoingFrame frame) {
  if (pending_.size() >= kPendingMaxFrames) {
    pending_.pop_front();
    if (!overflow_warned_) {
      overflow_warned_ = true;
      base::log::warn(kPipelineTarget, "audio_buffer_overflow_listener_unavailable");
    }
  }
  pending_.push_back(std::move(frame));
}

void AudioPipeline::flush_pending(const ListenerRef& listener, std::size_t n) {
  for (std::size_t i = 0; i < n && !pending_.empty(); ++i) {
    auto frame = std::move(pending_.front());
    pending_.pop_front();
    if (overflow_warned_ && pending_.size() < kPendingMaxFrames) overflow_warned_ = false;
    if (!try_deliver(listener, frame)) {
      pending_.push_front(std::move(frame));
      return;
    }
  }
}

bool AudioPipeline::try_deliver(const ListenerRef& listener, const OutgoingFrame& frame, bool hold_recorder_wake) {
  if (!listener_tx_) return false;
  ListenerDelivery item{listener, {}, generation_->load(), {}};
  if (hold_recorder_wake && recorder_backlog_->hold_next_wake()) {
    item.recorder_wake = recorder_wake_release(recorder_backlog_);
  }
  const auto bytes = [this](const SharedSamples& s) {
    auto out = pcm_pool_->take();
    if (s) pcm16_into(*s, out);
    return out;
  };
  switch (frame.mode) {
    case ChannelMode::MicOnly:
      item.audio.push_back(bytes(frame.mic));
      break;
    case ChannelMode::SpeakerOnly: item.audio.push_back(bytes(frame.speaker)); break;
    case ChannelMode::MicAndSpeaker:
      item.audio.push_back(bytes(frame.mic));
      item.audio.push_back(bytes(frame.speaker));
      break;
  }
  // An item the channel refuses ends its hold as it goes.
  return listener_tx_->try_send(std::move(item)).has_value();
}

void AudioPipeline::clear_pending() {
  generation_->fetch_add(1);
  pending_.clear();
  overflow_warned_ = false;
}

double AudioPipeline::replay_history() {
  clear_pending();
  history_.for_each([&](const OutgoingFrame& frame) { pending_.push_back(frame); });
  return static_cast<double>(history_samples_) / 16000.0;
}

void AudioPipeline::feed_recorder(std::optional<RecorderRef> recorder, const OutgoingFrame& frame) {
  recorder_backlog_->push(std::move(recorder), frame);
}

async::Task<void> AudioPipeline::close_recorder_channel() {
  recorder_backlog_->close();
  if (!recorder_task_) co_return;
  auto task = std::move(*recorder_task_);
  recorder_task_.reset();
  (void)co_await task.join();  // a panic of the task is swallowed
}

async::Task<bool> AudioPipeline::finish_listener_delivery(const ListenerTarget& target, async::Duration limit) {
  const auto deadline = async::Clock::global().now() + limit;
  bool in_time = true;
  if (target.kind == ListenerTargetKind::Attached && target.listener) {
    // The channel takes what it has room for; the rest follows as the delivery task frees it.
    for (;;) {
      flush_pending(*target.listener, std::numeric_limits<std::size_t>::max());
      if (pending_.empty() || !listener_tx_) break;
      if (async::Clock::global().now() >= deadline) {
        in_time = false;
        break;
      }
      co_await async::sleep(5ms);
    }
  }
  listener_tx_.reset();  // the delivery task ends once it has handed on what is queued
  if (listener_task_) {
    auto task = std::move(*listener_task_);
    listener_task_.reset();
    const auto now = async::Clock::global().now();
    auto joined = co_await async::timeout(deadline > now ? deadline - now : async::Duration::zero(), task.join());
    if (!joined) {
      in_time = false;
      task.cancel();
    }
  }
  if (!in_time) {
    base::log::warn(kPipelineTarget, "listener_delivery_unfinished_at_stop",
                    {{"pending", static_cast<std::uint64_t>(pending_.size())}});
  }
  pending_.clear();
  co_return in_time;
}

async::Task<void> pipeline_send_to_listener(async::MpscReceiver<ListenerDelivery> items,
                                            std::shared_ptr<std::atomic<std::uint64_t>> generation,
                                            std::shared_ptr<PcmPool> pcm_pool) {
  // A listener that no longer takes messages is stopping (and ends by itself once its stop step is
  // done) or has ended: it is neither killed, which would replace the reason it stops with (a stall, a
  // lost stream) by "killed", nor sent its later frames.
  std::optional<actor::ActorCell> refusing;
  // The strings the requests share, back here once the provider's client has sent them.
  const auto shared_strings = std::make_shared<SharedPcmPool>();
  while (auto item = co_await items.recv()) {
    // The recorder's wake-up for this frame goes on once the listener is done with the frame: for both
    // channels, when the listener runs the first request's notice (after the provider's write of the
    // frame, see ListenerDualAudio); for one channel, after the first answer; or once the item ends
    // without a request.
    auto recorder_wake = std::move(item->recorder_wake);
    // However the item ends (sent, refused, stale), its buffers serve the next ones.
    const auto recycle = [&] {
      if (!pcm_pool) return;
      for (auto& audio : item->audio) pcm_pool->give_back(std::move(audio));
    };
    if ((refusing && *refusing == item->listener) || item->generation != generation->load()) {
      recycle();
      continue;
    }
    // One copy for every attempt: a retry after back-pressure sends the same bytes.
    SharedChannels channels;
    for (const auto& audio : item->audio) channels.push_back(pooled_pcm(shared_strings, audio));
    recycle();
    const auto t0 = async::Clock::global().now();
    while (item->generation == generation->load()) {
      // Only the first attempt carries the notice.
      auto build = [&](actor::ReplyPort<ListenerAudioAck> port) {
        return listener_request(channels, recorder_wake, std::move(port));
      };
      auto reply = co_await item->listener.call<ListenerAudioAck>(build, 1s);
      recorder_wake.run();  // one channel's, or a request that was never built
      if (!reply) {
        using Kind = actor::MessagingError::Kind;
        if (reply.error().kind == Kind::timed_out) {
          base::log::warn(kPipelineTarget, "listener_audio_delivery_failed", {{"reason", "listener_audio_ack_timed_out"}});
          item->listener.kill();
        } else if (reply.error().kind == Kind::send_failed) {
          base::log::warn(kPipelineTarget, "listener_audio_send_failed", {{"error.message", reply.error().to_string()}});
          refusing = item->listener;
        } else {
          base::log::warn(kPipelineTarget, "listener_stopped_before_acknowledging_audio");
        }
        break;
      }
      std::string reason;
      if (*reply == ListenerAudioAck::Accepted) break;
      if (*reply == ListenerAudioAck::Backpressure) {
        if (async::Clock::global().now() - t0 < 1s) {
          co_await async::sleep(10ms);
          continue;
        }
        reason = "listener_audio_backpressure_timed_out";
      } else if (*reply == ListenerAudioAck::ChannelClosed) {
        reason = "listener_audio_channel_closed";
      } else {
        reason = "listener_audio_mode_mismatch";
      }
      base::log::warn(kPipelineTarget, "listener_audio_delivery_failed", {{"reason", reason}});
      item->listener.stop(reason);
      break;
    }
  }
}

}  // namespace listener_core
