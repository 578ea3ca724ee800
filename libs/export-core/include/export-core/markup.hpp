#pragma once
// The typesetter's markup of an exported meeting: an A4 document with an optional title page and up to
// three sections (Memo, Summary, Transcript). Pure functions; none of them fails.
//
// User text reaches the markup only through escape_markup, so it prints literally and can never start
// code, math, a label, a reference, a list, a heading, a comment or raw text. Link destinations and code
// spans are written as string literals.
#include "export-core/export_input.hpp"

#include <string>
#include <string_view>

namespace export_core {

// A backslash before every sign that means something in the markup: \ # $ [ ] { } < > @ * _ ` / ~ - + =,
// and before a "." that follows a run of digits at the start of a line (a numbered list item).
std::string escape_markup(std::string_view text);

// CommonMark (no extensions) to markup: headings, paragraphs, block quotes, lists, emphasis, strong,
// links (http, https and mailto only; any other link is written as its text), code spans; code blocks
// and images contribute their text; HTML and thematic breaks are dropped. Never ends with white space.
std::string markdown_to_markup(std::string_view markdown);

// The whole document: the preamble, the title page (with metadata), then the sections.
std::string render_export_markup(const ExportInput& input);

// The document's fixed start: colours, page, text and paragraph settings, heading and quote looks.
std::string_view markup_preamble();

}  // namespace export_core
