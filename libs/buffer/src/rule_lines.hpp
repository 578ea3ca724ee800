#pragma once
#include <string>
#include <string_view>

namespace buffer {

// Drops lines longer than five bytes made of one repeated code point that is neither alphanumeric
// nor white space ("------", "======", "——"); carriage returns before line feeds go too.
std::string strip_rule_lines(std::string_view text);

}  // namespace buffer
