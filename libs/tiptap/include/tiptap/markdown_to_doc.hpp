#pragma once
// Markdown text to an editor document (the note editor's JSON tree, described in this module's README).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiptap {

// The `doc` node for `markdown`, or "Failed to parse markdown: <reason>" when the text is beyond the
// markdown limits (2 MiB, 100 levels of nesting). Constructs the editor has no node for are dropped.
// Never throws; never returns a partial document.
std::expected<nlohmann::json, std::string> markdown_to_editor_doc(std::string_view markdown);

}  // namespace tiptap
