#pragma once
// Cleans the results of the on-device engine ("sorvel") before ingest: drops words it sends again
// (already finalized, repeated inside one result, or the tail of the previous interim result) and
// spreads the words of an utterance in progress evenly from the utterance's start.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-interface/stream.hpp"
#include "transcript/ingest.hpp"

namespace transcript {

inline constexpr std::size_t kNormalizerHistoryLimit = 160;

struct ChannelNormalizerState {
  std::optional<std::int64_t> anchor_ms;  // start of the utterance in progress
  std::vector<std::string> pending_keys;  // keys of the last interim result
  std::deque<std::string> final_history;  // keys of final results, oldest first
};

struct LiveWordNormalizer {
  LiveProviderProfile profile = LiveProviderProfile::Other;
  std::map<std::int32_t, ChannelNormalizerState> channels;
};

// Rewrites a "Results" response in place; active only for the Sorvel profile.
void normalize_live_words(LiveWordNormalizer& normalizer, tessarin_interface::StreamResponse& response);

// The text without the characters other than ASCII letters, digits and apostrophes at either end.
std::string_view live_word_key(std::string_view text);

}  // namespace transcript
