#pragma once
// One page of a meeting's transcript, cut from all of its transcripts' words.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-access/records.hpp"

namespace agent_access {

// One transcript of a meeting: its id and its stored words, in stored order.
struct TranscriptWords {
  std::string id;
  std::vector<nlohmann::json> words;
};

// The words of a stored `words_json` text: empty unless the text is one JSON array (white space around
// it allowed).
std::vector<nlohmann::json> parse_stored_words(std::string_view words_json);

inline constexpr std::uint32_t kDefaultTranscriptPageSize = 200;
inline constexpr std::uint32_t kLargestTranscriptPageSize = 500;

// The page of `page_size` words (0 counts as 1, above 500 as 500) from `offset` over the words of all
// `transcripts` in order. Every object word carries "transcript_id" = its transcript's id (replacing a
// stored one); `text` holds the page's word texts, trimmed and joined by spaces, one paragraph per run
// of words of one transcript, paragraphs separated by a blank line; a paragraph without text is left
// out. `total` counts all words.
TranscriptPage build_transcript_page(std::string meeting_id, std::vector<TranscriptWords> transcripts,
                                     std::uint32_t offset, std::uint32_t page_size);

}  // namespace agent_access
