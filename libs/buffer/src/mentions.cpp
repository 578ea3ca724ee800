#include "mentions.hpp"

#include "regex.hpp"

namespace buffer {

namespace {

std::string without_placeholder_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto rest = text.substr(i);
    if (rest.starts_with(kPlaceholderOpen) || rest.starts_with(kPlaceholderClose)) {
      i += kPlaceholderOpen.size();
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

MentionedText extract_mentions(std::string_view markdown) {
  static const Regex mention(R"(@\[([^\]]+)\]\(([^:]+):([^)]+)\))");
  const std::string text = without_placeholder_marks(markdown);
  MentionedText out;
  std::size_t copied = 0;
  while (auto groups = mention.find(text, copied)) {
    const auto [start, end] = (*groups)[0];
    auto group = [&](int i) { return text.substr((*groups)[i].first, (*groups)[i].second - (*groups)[i].first); };
    out.text.append(text, copied, start - copied);
    out.text += kPlaceholderOpen;
    out.text += std::to_string(out.mentions.size());
    out.text += kPlaceholderClose;
    out.mentions.push_back(Mention{text.substr(start, end - start), group(1), group(2), group(3)});
    copied = end;
  }
  out.text.append(text, copied);
  return out;
}

}  // namespace buffer
