#pragma once
// Markdown notes to HTML in the house style: decorative rule lines and thematic breaks vanish, a
// heading that only introduces another heading is dropped, every heading becomes a first-level
// heading, every list a bullet list, later headings get a spacer paragraph, and mentions written
// "@[label](kind:id)" become links inside the application. The HTML is sanitised with an allow-list:
// notes come from sync, imports, meeting chats and language models, and the result is shown in a
// web view that can call privileged commands.
#include <expected>
#include <string>
#include <string_view>

namespace buffer {

struct Error {
  enum class Kind { ParseMarkdown, RenderMarkdown, RenderHtml, ParseHtml };
  Kind kind;
  std::string detail;  // the underlying library's message, not shown

  std::string to_string() const;
};

// Mention anchors carry only data attributes and an in-app path:
//   <a class="mention" data-mention="true" data-id="42" data-type="human" data-label="Ana"
//      href="/app/human/42">@Ana</a>
// The front end navigates with a delegated click listener (apps/desktop/ui/src/mention-links.ts).
std::expected<std::string, Error> opinionated_md_to_html(std::string_view text);

}  // namespace buffer
