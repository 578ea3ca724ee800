#pragma once
// The source's frame path: a 5 s history, microphone and speaker levels for the front end, a dropout
// detector, the voice mask, a pending buffer of 150 frames while no listener takes audio, and two
// delivery tasks that do the waiting for the listener (1 s acknowledgements, back-pressure retries) and
// for the recorder (100 ms, full-queue retries, then a stop with "audio_storage_backpressure"). Used only
// from the source actor's callbacks; nothing here waits.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <async/mpsc.hpp>
#include <async/task.hpp>
#include <vad-masking/mask.hpp>

#include "listener-core/recorder/recorder.hpp"
#include "listener-core/session/children.hpp"

namespace listener_core {

inline constexpr std::string_view kPipelineTarget = "listener_core::actors::source::pipeline";
inline constexpr std::size_t kHistoryMaxSamples = 80000;
inline constexpr std::size_t kPendingMaxFrames = 150;
inline constexpr std::size_t kDeliveryCapacity = 32;

enum class ChannelMode { MicOnly = 0, SpeakerOnly = 1, MicAndSpeaker = 2 };
std::string_view channel_mode_name(ChannelMode mode);

struct OutgoingFrame {
  SharedSamples mic;
  SharedSamples speaker;
  ChannelMode mode = ChannelMode::MicAndSpeaker;
  std::size_t sample_count() const { return std::max(mic ? mic->size() : 0, speaker ? speaker->size() : 0); }
};

// x * 32768, integer part, limited to 16 bits, little-endian.
std::vector<std::uint8_t> pcm16(std::span<const float> samples);

// One step of a level meter: the new level from the previous one and a block of samples.
float next_level(float previous, std::span<const float> samples);

struct ListenerDelivery {
  ListenerRef listener;
  std::vector<std::vector<std::uint8_t>> audio;  // one buffer, or microphone and speaker
  std::uint64_t generation = 0;
};
struct RecorderDelivery {
  RecorderRef recorder;
  OutgoingFrame frame;
};

struct DropoutDetector {
  std::uint64_t zero_samples = 0;
  std::uint64_t total_samples = 0;
  bool started = false;
  bool reported = false;
};

class AudioPipeline {
 public:
  AudioPipeline(std::shared_ptr<ListenerRuntime> runtime, std::string session_id);
  AudioPipeline(AudioPipeline&&) noexcept = default;
  ~AudioPipeline();

  void reset();
  void report_mic_dropouts(std::span<const float> raw_mic);
  void mask_nonspeech(std::span<float> mic);
  void deliver_frame(const OutgoingFrame& frame, const ListenerTarget& target);
  void buffer_push(OutgoingFrame frame);
  void flush_pending(const ListenerRef& listener, std::size_t n);
  bool try_deliver(const ListenerRef& listener, const OutgoingFrame& frame);
  // Invalidates queued listener deliveries and empties the pending buffer.
  void clear_pending();
  // PrepareListenerRefresh: the history copied into the pending buffer; its length in seconds.
  double replay_history();
  // Puts the frame towards the recorder without waiting; false when the channel is full or closed.
  bool feed_recorder(const RecorderRef& recorder, const OutgoingFrame& frame);
  // Closes the recorder channel and waits until its task has handled what it holds.
  async::Task<void> close_recorder_channel();

  std::size_t pending_size() const { return pending_.size(); }
  std::size_t history_samples() const { return history_samples_; }

 private:
  void emit_amplitude_if_due();

  std::string session_id_;
  std::shared_ptr<ListenerRuntime> runtime_;
  async::TimePoint amplitude_emitted_at_{};
  float mic_level_ = 0;
  float speaker_level_ = 0;
  DropoutDetector dropouts_;
  std::deque<OutgoingFrame> pending_;
  bool overflow_warned_ = false;
  std::deque<OutgoingFrame> history_;
  std::size_t history_samples_ = 0;
  std::unique_ptr<vad_masking::StreamingVadMask> voice_mask_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::optional<async::MpscSender<ListenerDelivery>> listener_tx_;
  std::optional<async::JoinHandle<void>> listener_task_;
  std::optional<async::MpscSender<RecorderDelivery>> recorder_tx_;
  std::optional<async::JoinHandle<void>> recorder_task_;
};

// The delivery tasks (spawned by the pipeline; declared for tests).
async::Task<void> pipeline_send_to_listener(async::MpscReceiver<ListenerDelivery> items,
                                            std::shared_ptr<std::atomic<std::uint64_t>> generation);
async::Task<void> pipeline_send_to_recorder(async::MpscReceiver<RecorderDelivery> items);

}  // namespace listener_core
