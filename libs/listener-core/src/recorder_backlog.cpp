#include <async/clock.hpp>
#include <base/log.hpp>

#include "listener-core/source/pipeline.hpp"

namespace listener_core {

using namespace std::chrono_literals;

namespace {

constexpr auto kRequestLimit = 100ms;
constexpr auto kFullPause = 25ms;

std::uint64_t samples_to_ms(std::uint64_t samples) { return samples * 1000 / 16000; }

RecorderMsg recorder_request(const OutgoingFrame& frame, async::TimePoint captured_at,
                             actor::ReplyPort<RecorderEnqueueAck> port) {
  switch (frame.mode) {
    case ChannelMode::MicAndSpeaker: return SplitAudio{frame.mic, frame.speaker, std::move(port), captured_at};
    case ChannelMode::SpeakerOnly: return MixedAudio{frame.speaker, std::move(port), captured_at};
    case ChannelMode::MicOnly: break;
  }
  return MixedAudio{frame.mic, std::move(port), captured_at};
}

}  // namespace

void RecorderBacklog::push(std::optional<RecorderRef> recorder, OutgoingFrame frame) {
  bool overflow_started = false;
  bool wake = true;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A push that wakes the task also answers for an earlier held one.
    wake_pending_ = std::exchange(defer_next_push_, false) && wake_held_;
    wake = !wake_pending_;
    recorder_ = std::move(recorder);
    samples_ += frame.sample_count();
    frames_.push_back(Held{next_seq_++, std::move(frame), async::Clock::global().now()});
    while (samples_ > kRecorderBacklogSamples && frames_.size() > 1) {
      const auto n = frames_.front().frame.sample_count();
      frames_.pop_front();
      samples_ -= n;
      overflow_started = overflow_started || overflow_frames_ == 0;
      ++overflow_frames_;
      overflow_samples_ += n;
      ++dropped_;
    }
  }
  if (overflow_started) {
    base::log::warn(kPipelineTarget, "recorder_backlog_overflow", {{"backlog_ms", samples_to_ms(kRecorderBacklogSamples)}});
  }
  if (wake) wake_.notify_one();
}

bool RecorderBacklog::hold_next_wake() {
  std::lock_guard lock(mutex_);
  if (wake_held_ || closed_) return false;
  wake_held_ = defer_next_push_ = true;
  return true;
}

void RecorderBacklog::release_wake() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake_held_ = defer_next_push_ = false;
    wake = std::exchange(wake_pending_, false);
  }
  if (wake) wake_.notify_one();
}

void RecorderBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
}

std::size_t RecorderBacklog::frames_held() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

std::uint64_t RecorderBacklog::frames_dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

RecorderBacklog::Next RecorderBacklog::next() const {
  std::lock_guard lock(mutex_);
  Next next;
  next.closed = closed_;
  const bool usable = recorder_ && !(given_up_ && *given_up_ == actor::ActorCell(*recorder_));
  if (usable && !frames_.empty()) {
    next.item = frames_.front();
    next.recorder = recorder_;
  }
  return next;
}

void RecorderBacklog::delivered(std::uint64_t seq) {
  std::uint64_t frames = 0, samples = 0;
  {
    std::lock_guard lock(mutex_);
    // An overflow may have dropped it meanwhile.
    if (!frames_.empty() && frames_.front().seq == seq) {
      samples_ -= frames_.front().frame.sample_count();
      frames_.pop_front();
    }
    frames = std::exchange(overflow_frames_, 0);
    samples = std::exchange(overflow_samples_, 0);
  }
  if (frames > 0) {
    base::log::info(kPipelineTarget, "recorder_backlog_caught_up",
                    {{"dropped_frames", frames}, {"dropped_ms", samples_to_ms(samples)}});
  }
}

void RecorderBacklog::give_up(const RecorderRef& recorder) {
  std::lock_guard lock(mutex_);
  given_up_ = actor::ActorCell(recorder);
}

void RecorderBacklog::abandon_rest() {
  std::uint64_t frames = 0, samples = 0;
  {
    std::lock_guard lock(mutex_);
    frames = frames_.size() + std::exchange(overflow_frames_, 0);
    samples = samples_ + std::exchange(overflow_samples_, 0);
    dropped_ += frames_.size();
    while (!frames_.empty()) frames_.pop_front();
    samples_ = 0;
  }
  if (frames > 0) {
    base::log::warn(kPipelineTarget, "recorder_backlog_abandoned",
                    {{"dropped_frames", frames}, {"dropped_ms", samples_to_ms(samples)}});
  }
}

async::Task<void> pipeline_send_to_recorder(std::shared_ptr<RecorderBacklog> backlog) {
  std::optional<actor::ActorCell> waiting_on;
  async::TimePoint progress_at{};
  for (;;) {
    auto next = backlog->next();
    if (!next.item) {
      if (next.closed) {
        backlog->abandon_rest();
        co_return;
      }
      co_await backlog->wake_.notified();
      continue;
    }
    const auto recorder = *next.recorder;
    const auto now = async::Clock::global().now();
    if (!waiting_on || *waiting_on != actor::ActorCell(recorder)) {
      waiting_on = actor::ActorCell(recorder);
      progress_at = now;
    }
    const auto& frame = next.item->frame;
    const auto captured_at = next.item->pushed_at;
    auto build = [&](actor::ReplyPort<RecorderEnqueueAck> port) {
      return recorder_request(frame, captured_at, std::move(port));
    };
    auto reply = co_await recorder.call<RecorderEnqueueAck>(build, kRequestLimit);
    if (reply && *reply == RecorderEnqueueAck::Accepted) {
      backlog->delivered(next.item->seq);
      progress_at = async::Clock::global().now();
      continue;
    }
    const auto limit = next.closed ? kRecorderCloseStallLimit : kRecorderStallLimit;
    if (reply && *reply == RecorderEnqueueAck::Full && async::Clock::global().now() - progress_at < limit) {
      co_await async::sleep(kFullPause);
      continue;
    }
    // Unavailable, no answer, or nothing taken for too long: this recorder is stopped; its frames wait
    // for the next one.
    backlog->give_up(recorder);
    recorder.stop("audio_storage_backpressure");
  }
}

}  // namespace listener_core
