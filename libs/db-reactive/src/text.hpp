#pragma once
// Plain-text helpers for the SQL and plan scans: Unicode white space, ASCII case.
#include <string>
#include <string_view>
#include <vector>

namespace db_reactive::text {

// The byte offset of the first code point that is not white space (the text's size when none).
std::size_t skip_space(std::string_view text, std::size_t from = 0);
// The byte offset of the first white-space code point at or after `from` (the text's size when none).
std::size_t find_space(std::string_view text, std::size_t from = 0);
std::string_view trim(std::string_view text);
// Runs of non-white-space text.
std::vector<std::string_view> split_words(std::string_view text);

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace db_reactive::text
