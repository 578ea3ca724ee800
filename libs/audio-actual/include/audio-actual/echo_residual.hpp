#pragma once
// After the echo canceller: what is left of the system audio in its output is estimated by least
// squares (robustly, over trimmed windows, when much other sound is present), smoothed over pairs, and
// subtracted. The reference delay lines that keep the canceller's pair aligned live here too.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio_actual {

struct ResidualGainState {
  bool has_gain = false;
  float gain = 0.0f;
  void clear() { has_gain = false; }
};

// The cancelled output y with the scaled system audio x subtracted (see the constants in the source);
// y unchanged when either side is too quiet or they do not correlate.
std::vector<float> suppress_residual(std::span<const float> y, std::span<const float> x, ResidualGainState& state);

// Which side the canceller's pair delays.
struct ReferenceAlignment {
  enum class Kind { None, DelayMic, DelaySpeaker };
  Kind kind = Kind::None;
  std::uint64_t samples = 0;
  bool operator==(const ReferenceAlignment&) const = default;
  std::string to_string() const;  // "None", "DelayMic(320)", "DelaySpeaker(160)"
  // From a tracked lag: positive delays the system audio, negative the microphone.
  static ReferenceAlignment from_stable_lag(std::optional<std::int64_t> lag);
};

// A delay of up to `max_delay` samples whose history carries across calls and changes of delay.
class DelayLine {
 public:
  explicit DelayLine(std::size_t max_delay) : max_delay_(max_delay) { history_.reserve(max_delay + 1); }
  std::vector<float> process(std::span<const float> input, std::uint64_t delay);

 private:
  std::size_t max_delay_;
  std::vector<float> history_;  // a ring of at most max_delay + 1 samples
  std::size_t head_ = 0;        // index of the oldest sample once the ring is full
};

}  // namespace audio_actual
