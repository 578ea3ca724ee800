#include "rule_lines.hpp"

#include "regex.hpp"

namespace buffer {

std::string strip_rule_lines(std::string_view text) {
  static const Regex rule_line(
      R"(^([^\p{Alphabetic}\p{Nd}\p{Nl}\p{No}\p{White_Space}])\1*$)");
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    auto line = text.substr(start, (last ? text.size() : end) - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!(line.size() > 5 && rule_line.matches(line))) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  return out;
}

}  // namespace buffer
