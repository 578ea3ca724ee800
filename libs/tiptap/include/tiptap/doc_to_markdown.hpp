#pragma once
// An editor document (the note editor's JSON tree, described in this module's README) as markdown.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tiptap {

// Markdown for the blocks in `doc`'s `content` (any other member is ignored): `-` bullets (`*` for
// a list right after another), task items with their checkbox ("- [x] ", "- [ ] "), `*` emphasis,
// `**` strong, `~~` strike, fenced code with its language, `***` rules, ATX headings, and mentions as
// <mention data-id=".." data-type=".." data-label=".."></mention>. Outside code, a backslash before
// punctuation is not written (text reads back as written, without escapes). Unknown node types and
// members of the wrong kind are skipped, and so are blocks nested more than 100 levels deep. The
// error text is only for running out of memory.
std::expected<std::string, std::string> editor_doc_to_markdown(const nlohmann::json& doc);

}  // namespace tiptap
