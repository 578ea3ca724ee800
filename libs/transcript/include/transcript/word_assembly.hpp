#pragma once
// A provider result's tokens and hypothesis text into display words: every word after the first
// brings its own leading blank, punctuation sticks to the word before it, pieces of a word glue.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessarin-interface/stream.hpp"
#include "transcript/words.hpp"

namespace transcript {

std::vector<PartialWord> assemble_words(std::span<const tessarin_interface::StreamWord> tokens,
                                        std::string_view hypothesis, std::int32_t channel);

// Whether a token starts a new word after `previous` (the text of the word so far), given the
// token's raw `word` and its text without leading white space.
bool starts_new_word(std::string_view previous, std::string_view raw_word, std::string_view token_text);

}  // namespace transcript
