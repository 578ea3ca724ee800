#pragma once
// Keeps the echo canceller's pair lined up: every joined pair feeds the synchronisation probe (system
// audio as the reference, microphone as the observed signal); while the probe is Locked or in Holdover
// its stable lag delays the later side's partner (a positive lag delays the system audio, a negative one
// the microphone), otherwise nothing is delayed. Both chunks always pass their delay line, so a new delay
// takes effect at once from a current history. Only the canceller sees the delayed pair.
// Events (target "audio_actual::capture"): INFO "aec_reference_alignment_changed" on each change; INFO
// "audio_sync_probe" on each change of the probe's state or stable lag when AUDIO_SYNC_PROBE is "1";
// ERROR "audio_sync_probe_panicked" when a probe push throws.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <audio-sync/sync_probe.hpp>

namespace audio_actual {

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

// True only for the exact value "1" of AUDIO_SYNC_PROBE.
bool probe_logging_enabled(const char* value);

struct AlignedPair {
  std::vector<float> mic;
  std::vector<float> speaker;
  bool changed = false;  // this pair changed the alignment
};

class AlignmentState {
 public:
  // `estimate` replaces the probe's own delay estimator (tests).
  AlignmentState(std::uint32_t sample_rate, bool log_probe, audio_sync::AudioSyncProbe::Estimate estimate = {});

  // The pair delayed by the alignment this pair leads to.
  AlignedPair align_pair(std::span<const float> speaker, std::span<const float> mic);
  const ReferenceAlignment& alignment() const { return alignment_; }

 private:
  void follow(const audio_sync::ProbeOutcome& outcome, bool& changed);
  void log_outcome(const audio_sync::ProbeOutcome& outcome);

  std::uint32_t sample_rate_;
  audio_sync::AudioSyncProbe probe_;
  ReferenceAlignment alignment_;
  DelayLine mic_line_, speaker_line_;
  bool log_probe_;
  std::optional<audio_sync::ProbeState> logged_state_;
  std::optional<std::int64_t> logged_stable_lag_;
};

// The state of a stream at `sample_rate`; reads AUDIO_SYNC_PROBE once.
AlignmentState new_alignment_state(std::uint32_t sample_rate);

}  // namespace audio_actual
