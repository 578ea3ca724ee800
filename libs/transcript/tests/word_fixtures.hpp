#pragma once
// Short ways to write words in tests.
#include <optional>
#include <string>

#include "transcript/words.hpp"

namespace transcript::testing {

inline FinalizedWord final_word(std::string id, std::string text, std::int64_t start, std::int64_t end,
                                std::int32_t channel = 0, std::optional<std::int32_t> speaker = {}) {
  return FinalizedWord{std::move(id), std::move(text), start, end, channel, WordState::final, speaker};
}

inline PartialWord partial_word(std::string text, std::int64_t start, std::int64_t end,
                                std::int32_t channel = 0, std::optional<std::int32_t> speaker = {}) {
  return PartialWord{std::move(text), start, end, channel, speaker};
}

}  // namespace transcript::testing
