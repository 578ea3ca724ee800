#include "audio-actual/joiner.hpp"

#include <base/log.hpp>

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";

void push_bounded(std::deque<StreamJoiner::Chunk>& queue, StreamJoiner::Chunk chunk, const char* overflow) {
  queue.push_back(std::move(chunk));
  if (queue.size() > StreamJoiner::kQueueLimit) {
    base::log::warn(kTarget, overflow);
    queue.pop_front();
  }
}

StreamJoiner::Chunk take_front(std::deque<StreamJoiner::Chunk>& queue) {
  auto chunk = std::move(queue.front());
  queue.pop_front();
  return chunk;
}

}  // namespace

void StreamJoiner::push_mic(Chunk chunk) { push_bounded(mic_, std::move(chunk), "mic_queue_overflow"); }

void StreamJoiner::push_speaker(Chunk chunk) {
  push_bounded(speaker_, std::move(chunk), "speaker_queue_overflow");
}

std::optional<std::pair<StreamJoiner::Chunk, StreamJoiner::Chunk>> StreamJoiner::pop_pair() {
  if (!mic_.empty() && !speaker_.empty()) {
    auto mic = take_front(mic_);
    return std::pair{std::move(mic), take_front(speaker_)};
  }
  if (speaker_.empty() && mic_.size() >= kSilentSideRelease) {
    auto mic = take_front(mic_);
    Chunk zeros(mic.size(), 0.0f);
    return std::pair{std::move(mic), std::move(zeros)};
  }
  if (mic_.empty() && speaker_.size() >= kSilentSideRelease) {
    auto speaker = take_front(speaker_);
    Chunk zeros(speaker.size(), 0.0f);
    return std::pair{std::move(zeros), std::move(speaker)};
  }
  return std::nullopt;
}

}  // namespace audio_actual
