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

// The token without its leading and trailing ASCII punctuation (the 32 marks of 33-47, 58-64,
// 91-96, 123-126), or the token itself when nothing would remain.
std::string_view word_text_without_edge_punctuation(std::string_view token);

// A segment's words with its time spread evenly over them: word i spans start + i*step to
// start + (i+1)*step, step = max(end - start, 0) / count, the last ending at `end` exactly.
struct SpreadWord {
  std::string_view text;
  double start = 0;
  double end = 0;
};
std::vector<SpreadWord> spread_segment_words(std::string_view text, double start, double end);

}  // namespace tessarin_client
