#pragma once
// Highlighted text: the index marks matches with U+E000 and U+E001 (highlight(), snippet()); these
// helpers strip the markers from text before it is stored, so stored text cannot forge a highlight,
// and turn marked text into parts.
#include "search-plugin/search_records.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace search_plugin {

inline constexpr std::string_view kMatchStart = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view kMatchEnd = "\xEE\x80\x81";    // U+E001

// Byte ranges [first, second) of a text.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

std::string strip_markers(std::string_view text);

// The text without its markers, and the ranges the markers enclosed in it.
std::pair<std::string, Ranges> read_marked(std::string_view marked);

// `text` cut into parts at `ranges` (any order, overlapping ones merged); no empty parts.
std::vector<HighlightPart> to_parts(std::string_view text, Ranges ranges);

}  // namespace search_plugin
