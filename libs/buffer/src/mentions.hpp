#pragma once
// Mentions "@[label](kind:id)" in markdown text. They are taken out of the text before the HTML is
// rendered and put back by the sanitiser as anchors it builds itself, so that no markup from the
// note's text can shape them.
#include <string>
#include <string_view>
#include <vector>

namespace buffer {

struct Mention {
  std::string source;  // the mention as written
  std::string label;
  std::string kind;
  std::string id;
};

struct MentionedText {
  std::string text;  // the markdown with each mention replaced by a placeholder
  std::vector<Mention> mentions;
};

// Placeholders are U+E000, the mention's index in decimal, U+E001; those characters are removed
// from the text first.
MentionedText extract_mentions(std::string_view markdown);

inline constexpr std::string_view kPlaceholderOpen = "\xEE\x80\x80";
inline constexpr std::string_view kPlaceholderClose = "\xEE\x80\x81";

}  // namespace buffer
