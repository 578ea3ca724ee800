#pragma once
// The live ingest: turns a listener's stream of provider results into final words (each with a
// permanent random id), the current partial words, and replacements of words handed to a cloud
// correction job.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tessarin-interface/stream.hpp"
#include "transcript/delta.hpp"
#include "transcript/words.hpp"

namespace transcript {

// Which provider a live transcript serves; configures the normalizer and the ingest.
enum class LiveProviderProfile { Sorvel = 0, AppleSpeech = 1, Nari = 2, Other = 3 };

// "sorvel", "apple-speech", "nari"; anything else (the empty id too) is Other.
LiveProviderProfile live_provider_profile(std::string_view provider_id);

// Whether every token the provider's live results carry is a whole word, so that a result never ends
// inside a word the next one finishes: "deepgram" (classic and Flux), "cartesia", "xai", "assemblyai",
// "gladia", "fireworks", "smallestai", "elevenlabs", "meta". False for the others (Soniox's word pieces,
// the house cloud relaying any provider, text deltas cut into words, on-device models) and unknown ids.
bool provider_sends_whole_words(std::string_view provider_id);

inline constexpr std::size_t kMaxTrackedChannels = 16;
inline constexpr std::uint64_t kMaxPendingWords = 4096;
inline constexpr std::size_t kMaxPendingJobs = 64;
inline constexpr std::uint64_t kMaxPendingBytes = 262144;
inline constexpr std::int64_t kHeldWordMaxPauseMs = 300;
inline constexpr std::int64_t kPartialMaxAgeMs = 120000;
inline constexpr std::size_t kMaxChannelWords = 512;
inline constexpr std::size_t kMaxChannelTextBytes = 131072;

struct ChannelTrack {
  std::vector<PartialWord> partials;  // by (start_ms, end_ms)
  std::optional<PartialWord> held_word;
  std::int64_t final_end_ms = 0;
  std::int64_t dropped_through_ms = 0;
  std::int64_t flushed_through_ms = 0;
};

struct PendingCloudJob {
  std::vector<FinalizedWord> words;  // state final, the ids first given
  std::uint64_t bytes = 0;           // ids and texts
};

// Sixteen random bytes per call; the ids of final words are version-4 UUIDs made from them.
using RandomSource = std::function<std::array<std::uint8_t, 16>()>;

// The operating system's random source.
RandomSource system_random_source();

struct LiveWordTracker {
  LiveWordTracker() : LiveWordTracker(system_random_source()) {}
  explicit LiveWordTracker(RandomSource random) : random(std::move(random)) {}

  std::deque<std::uint64_t> job_order;  // oldest first
  std::unordered_map<std::uint64_t, PendingCloudJob> jobs;
  std::map<std::int32_t, ChannelTrack> channels;
  std::uint64_t pending_words = 0;
  std::uint64_t pending_bytes = 0;
  bool promote_stale_partials = true;
  bool finalize_overflow_partials = true;
  bool hold_last_word = true;
  // Whether a held word may continue into the next final result's first word (false for providers
  // that send whole words: the held word then always stays a word of its own).
  bool continue_held_word = true;
  RandomSource random;
};

// Sets the three switches as the profile wants them.
void configure_for_profile(LiveWordTracker& tracker, LiveProviderProfile profile);

// Nothing for responses it cannot use; the tracker is then unchanged.
std::optional<TranscriptDelta> ingest_live_response(LiveWordTracker& tracker,
                                                    const tessarin_interface::StreamResponse& response);

// Drops the channel's partial words that overlap [start_ms, end_ms); the held word stays.
TranscriptDelta clear_partials_in_range(LiveWordTracker& tracker, std::int32_t channel, std::int64_t start_ms,
                                        std::int64_t end_ms);

// At the end of a stream: held (and, where the profile wants it, partial) words become final, and
// every pending cloud job is resolved with its words as they were.
TranscriptDelta flush_live_words(LiveWordTracker& tracker);

}  // namespace transcript
