#pragma once
// Turning a finished raw WAV segment (32-bit float) into a verified 24-bit FLAC file next to it:
// encode into S.flac.tmp as the samples are read (removed again if encoding fails), decode it back and compare count and FNV-1a hash of every sample,
// rename to S.flac, update the sidecar S.json, delete the WAV. A failure leaves the segment in the state
// it reached; the WAV goes last. A second conversion of the same WAV while one runs fails as busy. When
// the exit asks background work to stop, the encoding gives up at its next block (the partial file is
// removed) and fails with "stopped for the exit": the start-up recovery converts the segment later.
// Log target "brevanto_flac".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace brevanto_flac {

inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

struct FlacOutput {
  std::filesystem::path path;
  std::uint64_t samples = 0;
  std::uint64_t clipped = 0;
};

struct FlacError {
  std::string message;
  bool stopped_for_exit = false;  // the exit asked background work to stop; the WAV and its sidecar stay
  const std::string& to_string() const { return message; }
};

// A float sample as a 24-bit integer: round(x × 2²³) with halves away from zero, clamped; `clipped`
// tells whether the rounded value lay outside the range. NaN gives 0, not clipped.
std::int32_t scale_to_s24(float x, bool& clipped);
// FNV-1a over a whole 32-bit sample value.
inline std::uint64_t fold_sample(std::uint64_t hash, std::int32_t v) {
  return (hash ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))) * kFnvPrime;
}

std::expected<FlacOutput, FlacError> convert_segment_to_flac(const std::filesystem::path& wav);

// The finished-segment hook: converts on a "raw-flac" thread of its own, held as BackgroundWork, and
// logs the outcome ("raw_audio_flac_deferred" when the exit stopped it).
void spawn_flac_conversion(std::filesystem::path wav);

}  // namespace brevanto_flac
