#pragma once
// Pairs the chunks of the microphone and the system-audio side by position: the oldest chunk of each
// side goes out together. A side that delivers nothing does not hold the other up: once five chunks of
// one side wait while the other side has none, the oldest goes out with zeros of its length. Each side
// keeps at most 30 chunks; a push beyond that drops the side's oldest chunk and warns.
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace audio_actual {

class StreamJoiner {
 public:
  using Chunk = std::vector<float>;
  static constexpr std::size_t kQueueLimit = 30;
  static constexpr std::size_t kSilentSideRelease = 5;

  void push_mic(Chunk chunk);
  void push_speaker(Chunk chunk);
  // (microphone chunk, speaker chunk), or nothing when no pair is ready.
  std::optional<std::pair<Chunk, Chunk>> pop_pair();

  std::size_t mic_queued() const { return mic_.size(); }
  std::size_t speaker_queued() const { return speaker_.size(); }

 private:
  std::deque<Chunk> mic_;
  std::deque<Chunk> speaker_;
};

}  // namespace audio_actual
