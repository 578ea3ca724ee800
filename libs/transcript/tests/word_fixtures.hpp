#pragma once
// Short ways to write words in tests.
#include <optional>
#include <string>
#include <vector>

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

// The texts (or ids) of a list of words, in order.
template <class Word>
std::vector<std::string> texts(const std::vector<Word>& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(word.text);
  return out;
}
template <class Words>
std::vector<std::string> ids(const Words& words) {
  std::vector<std::string> out;
  for (const auto& word : words) out.push_back(word.id);
  return out;
}

}  // namespace transcript::testing
