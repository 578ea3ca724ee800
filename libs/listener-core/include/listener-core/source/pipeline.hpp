#pragma once
// The source's frame path: a 5 s history, microphone and speaker levels for the front end, a dropout
// detector, the voice mask, a pending buffer of 150 frames while no listener takes audio, the recorder
// backlog of 30 s, and two delivery tasks that do the waiting for the listener (1 s acknowledgements,
// back-pressure retries) and for the recorder (100 ms, full-queue retries, a stop with
// "audio_storage_backpressure" for a recorder that takes nothing for 30 s). Used only from the source
// actor's callbacks; nothing here waits. A frame for both goes to the listener first; the recorder's
// delivery task hears of it once the listener is done with it (for both channels on one provider
// connection: once the provider's write of it is over), or with the next frame. At the source's stop
// the listener gets every frame still on its way before the source ends (finish_listener_delivery).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include <async/detail/ring_queue.hpp>
#include <async/mpsc.hpp>
#include <async/notify.hpp>
#include <async/task.hpp>
#include <audio-actual/run_pool.hpp>
#include <vad-masking/mask.hpp>
#include <ws-client/duplex_loop.hpp>

#include "listener-core/recorder/recorder.hpp"
#include "listener-core/session/children.hpp"

namespace listener_core {

inline constexpr std::string_view kPipelineTarget = "listener_core::actors::source::pipeline";
inline constexpr std::size_t kHistoryMaxSamples = 80000;
inline constexpr std::size_t kPendingMaxFrames = 150;
inline constexpr std::size_t kDeliveryCapacity = 32;
inline constexpr std::size_t kRecorderBacklogSamples = 480000;  // 30 s at 16 kHz
// A recorder that takes no frame for this long while frames wait is stopped (at the close: 10 s).
inline constexpr async::Duration kRecorderStallLimit = std::chrono::seconds(30);
inline constexpr async::Duration kRecorderCloseStallLimit = std::chrono::seconds(10);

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
// The same into `out`, replacing what it held (its storage is kept).
void pcm16_into(std::span<const float> samples, std::vector<std::uint8_t>& out);

// The PCM buffers of deliveries, given back by the listener's delivery task once an item is done.
using PcmPool = audio_actual::BufferPool<std::uint8_t>;
// The strings of the listener's requests (SharedPcm), given back by their last holder.
using SharedPcmPool = audio_actual::BufferPool<char, std::string>;

// One step of a level meter: the new level from the previous one and a block of samples.
float next_level(float previous, std::span<const float> samples);

class RecorderBacklog;

struct ListenerDelivery {
  ListenerRef listener;
  // One buffer, or microphone and speaker: in place, so that a delivery allocates only the buffers.
  boost::container::small_vector<std::vector<std::uint8_t>, 2> audio;
  std::uint64_t generation = 0;
  // Ends the hold on the recorder's wake-up for the same frame (see RecorderBacklog::hold_next_wake)
  // when it runs or goes: the listener's delivery task passes it on with the request, and it runs once
  // the listener is done with the frame.
  ws_client::AfterWrite recorder_wake;
};
// Frames on their way to the recorder. The source adds every frame without waiting; the recorder
// delivery task hands them, oldest first, to the current recorder. They wait here, up to 30 s of audio,
// while the recorder's disk is slow and while there is no recorder at all (between one that ended and
// the next), so nothing is lost that a recorder takes within that time. Beyond it the oldest frames
// are dropped and counted: WARN `recorder_backlog_overflow` when an overflow starts, INFO
// `recorder_backlog_caught_up` with the totals once a recorder takes frames again, WARN
// `recorder_backlog_abandoned` for frames no recorder took before the close.
class RecorderBacklog {
 public:
  // Adds a frame; from now on frames go to `recorder` (none: there is no recorder now). Never waits.
  void push(std::optional<RecorderRef> recorder, OutgoingFrame frame);
  // No more frames: the delivery task hands on what it still holds, then ends.
  void close();
  // The wake-up of the next push waits until release_wake(): a frame handed to the listener and to the
  // recorder then makes one hand-off at a time (the listener's down to the provider's write, then the
  // recorder's), not two at once, which makes the runtime wake a second thread. Only that one push waits, so the recorder hears of
  // a frame at the latest with the next one. False (nothing held) while an earlier hold is not released.
  bool hold_next_wake();
  // Ends the hold; wakes the delivery task when the push it held came meanwhile.
  void release_wake();

  std::size_t frames_held() const;
  std::uint64_t frames_dropped() const;

 private:
  friend async::Task<void> pipeline_send_to_recorder(std::shared_ptr<RecorderBacklog> backlog);
  struct Held {
    std::uint64_t seq = 0;
    OutgoingFrame frame;
    async::TimePoint pushed_at{};  // its capture, near enough
  };
  struct Next {
    std::optional<Held> item;  // the oldest frame, when a recorder that is not given up is there
    std::optional<RecorderRef> recorder;
    bool closed = false;
  };
  Next next() const;
  void delivered(std::uint64_t seq);
  void give_up(const RecorderRef& recorder);
  void abandon_rest();

  mutable std::mutex mutex_;
  async::detail::RingQueue<Held> frames_;  // keeps its slots: frames passing through allocate nothing
  std::size_t samples_ = 0;
  std::uint64_t next_seq_ = 0;
  std::optional<RecorderRef> recorder_;
  std::optional<actor::ActorCell> given_up_;
  std::uint64_t overflow_frames_ = 0;  // dropped since the overflow started
  std::uint64_t overflow_samples_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool wake_held_ = false;        // hold_next_wake() until release_wake()
  bool defer_next_push_ = false;  // the push the hold is for has not come yet
  bool wake_pending_ = false;     // that push came: release_wake() wakes the task
  async::Notify wake_;
};

struct DropoutDetector {
  std::uint64_t filled_samples = 0;  // filled in by the capture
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
  // `filled`: samples of the frame's microphone that the capture had to fill in (the microphone
  // delivered nothing for them). Those are the dropouts; a device's own digital silence (a virtual
  // source, a pause in a test signal) is not.
  void report_mic_dropouts(std::span<const float> raw_mic, std::size_t filled);
  void mask_nonspeech(std::span<float> mic);
  void deliver_frame(const OutgoingFrame& frame, const ListenerTarget& target);
  void buffer_push(OutgoingFrame frame);
  void flush_pending(const ListenerRef& listener, std::size_t n);
  // `hold_recorder_wake`: the frame goes to the recorder next, whose wake-up then waits until the
  // listener is done with the frame (RecorderBacklog::hold_next_wake, ListenerDelivery::recorder_wake).
  bool try_deliver(const ListenerRef& listener, const OutgoingFrame& frame, bool hold_recorder_wake = false);
  // Invalidates queued listener deliveries and empties the pending buffer.
  void clear_pending();
  // PrepareListenerRefresh: the history copied into the pending buffer; its length in seconds.
  double replay_history();
  // Puts the frame into the recorder backlog without waiting; `recorder` is the current recorder.
  void feed_recorder(std::optional<RecorderRef> recorder, const OutgoingFrame& frame);
  // Closes the recorder backlog and waits until its task has handed on what it holds.
  async::Task<void> close_recorder_channel();
  // At the source's stop: hands the pending frames to an attached listener, ends the listener's
  // channel and waits until its delivery task has handed on every frame (each one answered by the
  // listener), all within `limit`; past it the delivery task is cancelled. False when it ran out.
  async::Task<bool> finish_listener_delivery(const ListenerTarget& target, async::Duration limit);
  const RecorderBacklog& recorder_backlog() const { return *recorder_backlog_; }

  std::size_t pending_size() const { return pending_.size(); }
  std::size_t history_samples() const { return history_samples_; }

 private:
  void emit_amplitude_if_due();

  std::string session_id_;
  SharedSessionId event_session_id_;  // session_id_ for the data events, made at the first one
  std::shared_ptr<ListenerRuntime> runtime_;
  async::TimePoint amplitude_emitted_at_{};
  float mic_level_ = 0;
  float speaker_level_ = 0;
  DropoutDetector dropouts_;
  std::deque<OutgoingFrame> pending_;
  bool overflow_warned_ = false;
  async::detail::RingQueue<OutgoingFrame> history_;  // keeps its slots: the frames it passes allocate nothing
  std::size_t history_samples_ = 0;
  std::unique_ptr<vad_masking::StreamingVadMask> voice_mask_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::shared_ptr<PcmPool> pcm_pool_;
  std::optional<async::MpscSender<ListenerDelivery>> listener_tx_;
  std::optional<async::JoinHandle<void>> listener_task_;
  std::shared_ptr<RecorderBacklog> recorder_backlog_;
  std::optional<async::JoinHandle<void>> recorder_task_;
};

// The delivery tasks (spawned by the pipeline; declared for tests).
// An item's buffers go back to `pcm_pool` (when given) once it is done with: its bytes are copied once
// into shared strings, which every attempt of the request sends.
async::Task<void> pipeline_send_to_listener(async::MpscReceiver<ListenerDelivery> items,
                                            std::shared_ptr<std::atomic<std::uint64_t>> generation,
                                            std::shared_ptr<PcmPool> pcm_pool = nullptr);
// The recorder's: 100 ms per request, 25 ms pauses while its writer queue is full. A recorder that
// answers Unavailable, late or not at all, or takes nothing for 30 s (10 s once the backlog is closed),
// is stopped with "audio_storage_backpressure" (the supervisor reports it and starts a new one); its
// frames stay for the next recorder.
async::Task<void> pipeline_send_to_recorder(std::shared_ptr<RecorderBacklog> backlog);

}  // namespace listener_core
