#pragma once
// UTF-8 checks shared by the log readers and writers.
#include <string>
#include <string_view>

namespace tracing::detail {

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the rule of the Unicode standard, chapter 3), so valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tracing::detail
