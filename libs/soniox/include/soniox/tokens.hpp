#pragma once
// Soniox tokens into words: a word begins at a token with leading white space once the current
// word has text; pieces without leading space (word endings, punctuation) join the word before.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "soniox/records.hpp"
#include "tessarin-interface/batch.hpp"

namespace soniox {

struct SonioxWord {
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::string text;
  std::optional<std::string> language;
  std::optional<std::int32_t> speaker;
  double confidence = 0;
  bool operator==(const SonioxWord&) const = default;
};

using TokenRefs = std::vector<std::reference_wrapper<const Token>>;

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);
// Whether the text begins with a Unicode white-space code point.
bool starts_with_white_space(std::string_view text);

// The tokens grouped into words (steps shared with the live adapter's final/non-final split).
std::vector<TokenRefs> soniox_token_groups(std::span<const std::reference_wrapper<const Token>> tokens);
std::optional<SonioxWord> soniox_build_word(std::span<const std::reference_wrapper<const Token>> group);
std::vector<SonioxWord> soniox_group_tokens(std::span<const std::reference_wrapper<const Token>> tokens);

// One frame's tokens split word by word: a word with any token not marked final (is_final false,
// absent or null) goes whole to the non-final list, every other word to the final list.
struct SplitTokens {
  TokenRefs final_tokens;
  TokenRefs non_final_tokens;
};
SplitTokens soniox_split_final_tokens(std::span<const std::reference_wrapper<const Token>> tokens);

// The number form as is; for a text, from its first ASCII digit to its end as a signed 32-bit number.
std::optional<std::int32_t> soniox_speaker_digits(const SpeakerId& speaker);

// One channel (labelled 2) with one alternative: the transcript text, confidence 1.0, the words.
tessarin_interface::BatchResponse soniox_transcript_to_batch(const TranscriptResponse& transcript);

}  // namespace soniox
