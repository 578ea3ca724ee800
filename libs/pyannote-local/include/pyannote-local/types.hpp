#pragma once
// The records of on-device diarization shared by clustering, identification, turn building and the
// pipeline. Audio is 16 kHz; a segmentation window holds 160000 samples and 589 frames of 270 samples.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pyannote_local {

inline constexpr std::uint64_t kSampleRate = 16000;
inline constexpr std::uint64_t kWindowSamples = 160000;
inline constexpr std::uint64_t kFrameStep = 270;
inline constexpr std::uint64_t kFrameOffset = 721;
inline constexpr std::uint64_t kFrameSpan = 991;
inline constexpr std::uint64_t kFramesPerWindow = 589;  // (160000 - 721) / 270

// Activity of the three local speaker slots in one frame (0 or 1 each).
using FrameSpeakers = std::array<std::uint8_t, 3>;

struct WindowEmbedding {
  std::vector<float> embedding;  // not normalised
  std::uint64_t window_index = 0;
  std::uint8_t local_speaker = 0;
  bool clean = false;  // computed from frames where this slot spoke alone
};

struct KnownSpeakerVector {
  std::string human_id;
  std::vector<float> embedding;
};

struct SpeakerIdentity {
  std::string human_id;
  float similarity = 0;
  friend bool operator==(const SpeakerIdentity&, const SpeakerIdentity&) = default;
};

struct DiarizedTurn {
  double start_seconds = 0, end_seconds = 0;
  std::uint64_t speaker = 0;
  friend bool operator==(const DiarizedTurn&, const DiarizedTurn&) = default;
};

struct DiarizedSpeaker {
  std::vector<float> centroid;
  std::optional<SpeakerIdentity> identified;
  std::uint64_t speaker = 0;
};

struct DiarizationResult {
  std::vector<DiarizedTurn> turns;        // by start
  std::vector<DiarizedSpeaker> speakers;  // by speaker, numbered by first appearance in turns
};

// Speaker-count bounds: exactly `num_speakers`, or `min_speakers`..`max_speakers` (counts of 0 are 1,
// an upper bound below the lower one is raised to it, absent means unbounded).
struct SpeakerBounds {
  std::uint64_t lower = 1;
  std::optional<std::uint64_t> upper;
};
SpeakerBounds speaker_bounds(std::optional<std::uint64_t> num_speakers, std::optional<std::uint64_t> min_speakers,
                             std::optional<std::uint64_t> max_speakers);

// a < b in IEEE total order (NaN above every number, -0 below +0).
bool total_order_less(float a, float b);
bool total_order_less(double a, double b);

}  // namespace pyannote_local
