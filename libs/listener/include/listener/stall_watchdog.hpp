#pragma once
// Notices a live stream that has gone quiet while the user speaks: 5 s of speech-level audio and no
// progress (a finalized word or changed partial words) for 30 s, or 90 s of speech without a finalized
// word. Fed by the listener's audio path (`check`) and response path (`touch_response`,
// `record_progress`); a check that finds a stall logs it and tells the listener to stop degraded.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <async/clock.hpp>
#include <transcript/delta.hpp>

namespace listener {

inline constexpr std::uint64_t kStallActiveSamples = 80'000;
inline constexpr std::uint64_t kUnfinalizedSampleCap = 1'440'000;
inline constexpr auto kStallNoProgress = std::chrono::seconds(30);
inline constexpr double kActiveMeanSquare = 2.5e-5;
inline constexpr std::string_view kListenerLogTarget = "listener_core::actors::listener";

enum class StallReason { NoProgress, UnfinalizedCap };

// Samples of a 16-bit little-endian buffer when its mean square reaches speech level, else 0.
std::uint64_t active_sample_count(std::span<const std::uint8_t> pcm);
// Two channels: the louder count of the two.
std::uint64_t active_sample_count(std::span<const std::uint8_t> mic, std::span<const std::uint8_t> speaker);

class StallWatchdog {
 public:
  // Off for the on-device engines ("sorvel", "apple-speech").
  static StallWatchdog for_adapter(std::string_view adapter_name, async::TimePoint started);

  // After a frame with `active` samples reached the stream: the stall found, if any (logged).
  std::optional<StallReason> check(async::TimePoint now, std::uint64_t active);
  void touch_response(async::TimePoint now);
  void record_progress(const transcript::TranscriptDelta& delta, async::TimePoint now);

  bool is_on() const { return on_; }
  std::uint64_t active_samples() const { return active_samples_; }
  std::uint64_t unfinalized_samples() const { return unfinalized_samples_; }

 private:
  bool on_ = false;
  std::optional<std::uint64_t> partial_signature_;
  std::string signature_bytes_;  // reused: the partials' bytes that are hashed
  async::TimePoint last_progress_at_{};
  async::TimePoint last_response_at_{};
  std::uint64_t active_samples_ = 0;
  std::uint64_t unfinalized_samples_ = 0;
};

}  // namespace listener
