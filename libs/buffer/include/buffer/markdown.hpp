#pragma once
// Markdown notes to HTML in the house style: decorative rule lines and thematic breaks vanish, a
// heading that only introduces another heading is dropped, every heading becomes a first-level
// heading, every list a bullet list, later headings get a spacer paragraph, and mentions written
// "@[label](kind:id)" become links inside the application. The HTML is sanitised with an allow-list:
// notes come from sync, imports, meeting chats and language models, and the result is shown in a
// web view that can call privileged commands.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct cmark_node;
struct cmark_parser;

namespace buffer {

struct Error {
  enum class Kind { ParseMarkdown, RenderMarkdown, RenderHtml, ParseHtml, TooLarge, TooDeep };
  Kind kind;
  std::string detail;  // the underlying library's message, not shown

  std::string to_string() const;
};

// Limits: at most kMaxMarkdownBytes of input ("markdown is too large: <n> bytes, at most 2097152") and
// at most kMaxMarkdownDepth nested blocks and inlines ("markdown is nested too deeply: more than 100
// levels"); beyond them the later steps' cost grows with the square of the depth.
inline constexpr std::size_t kMaxMarkdownBytes = 2 * 1024 * 1024;
inline constexpr int kMaxMarkdownDepth = 100;

// A parsed document, freed with cmark_node_free.
using MarkdownTree = std::unique_ptr<cmark_node, void (*)(cmark_node*)>;

// Parses `text` with `parser` (options and extensions are the caller's) and checks the limits above:
// the size before parsing, the nesting depth before anything walks the tree.
std::expected<MarkdownTree, Error> parse_within_limits(cmark_parser* parser, std::string_view text);

// Mention anchors carry only data attributes and an in-app path:
//   <a class="mention" data-mention="true" data-id="42" data-type="human" data-label="Ana"
//      href="/app/human/42">@Ana</a>
// The front end navigates with a delegated click listener (apps/desktop/ui/src/mention-links.ts).
std::expected<std::string, Error> opinionated_md_to_html(std::string_view text);

}  // namespace buffer
