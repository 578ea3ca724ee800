#include "search-plugin/highlight.hpp"

#include <algorithm>

namespace search_plugin {

std::string strip_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto rest = text.substr(i);
    if (rest.starts_with(kMatchStart) || rest.starts_with(kMatchEnd)) {
      i += kMatchStart.size();
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::pair<std::string, Ranges> read_marked(std::string_view marked) {
  std::string text;
  Ranges ranges;
  constexpr std::size_t kNotOpen = std::string::npos;  // past any text, so never below its size
  std::size_t open = kNotOpen;
  for (std::size_t i = 0; i < marked.size();) {
    const auto rest = marked.substr(i);
    if (rest.starts_with(kMatchStart)) {
      open = text.size();
      i += kMatchStart.size();
    } else if (rest.starts_with(kMatchEnd)) {
      if (open < text.size()) ranges.emplace_back(open, text.size());
      open = kNotOpen;
      i += kMatchEnd.size();
    } else {
      text += marked[i++];
    }
  }
  return {std::move(text), std::move(ranges)};
}

std::vector<HighlightPart> to_parts(std::string_view text, Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<HighlightPart> parts;
  auto add = [&](std::size_t from, std::size_t to, bool match) {
    if (from >= to) return;
    if (!parts.empty() && parts.back().match == match) parts.back().text += text.substr(from, to - from);
    else parts.push_back({std::string(text.substr(from, to - from)), match});
  };
  std::size_t at = 0;
  for (auto [from, to] : ranges) {
    from = std::max(from, at);
    to = std::min(to, text.size());
    if (from >= to) continue;
    add(at, from, false);
    add(from, to, true);
    at = to;
  }
  add(at, text.size(), false);
  return parts;
}

}  // namespace search_plugin
