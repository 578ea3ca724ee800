#pragma once
// Words of provider text: maximal runs of code points outside Unicode's White_Space property (an
// ill-formed byte counts as a non-space character), and the code-point counts the logs report.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tessarin_client {

std::vector<std::string_view> unicode_words(std::string_view text);
std::size_t unicode_word_count(std::string_view text);
// Whether the text is empty after trimming White_Space at both ends.
bool is_blank(std::string_view text);
// Unicode scalar values (an ill-formed subpart counts as one).
std::size_t code_point_count(std::string_view text);

}  // namespace tessarin_client
