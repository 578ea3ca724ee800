#pragma once
// The search document of an entity, read from the database as it is now.
//
//   session       title: the session's title; body: each live document's title and text (the title
//                 left out when the text opens with it as a Markdown heading, as a generated note's
//                 "## Summary" under the title "Summary" does), then the memo and words of each
//                 transcript that makes up the session's transcript; none for a locked session
//   human         title: the name; body: email, job title and memo
//   organization  title: the name; body: the memo
//
// The session's transcript is the one its page shows (apps/desktop/ui/src/data/transcript-runs.ts): a
// file run (source "batch") of the recording takes the place of every transcript the session had
// before it, so only its newest run and the transcripts added after that run count.
//
// A document in "prosemirror_json" gives the texts of its text nodes; any other format (markdown) and
// a body that is not JSON give the body as it is. A transcript gives the `text` of its words. Every
// document carries the entity's created_at (as a canonical UTC timestamp when it is one); the
// highlight markers U+E000 and U+E001 are taken out of its text. A title keeps its first 500 code points,
// the most of one a page shows, so that a huge title (a page can rename to one) never reaches a hit.
#include <search-plugin/search_index.hpp>

#include <db-core/error.hpp>
#include <db-core/sqlite.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

// The string values of every member named "text", in order, separated by spaces; none when `json` is
// not valid JSON.
std::optional<std::string> text_members(std::string_view json);

// What the index is to hold for `key`: its text, or none (a removal) when the entity is missing or
// deleted. Nothing for an entity type the index does not know.
std::expected<std::optional<search_plugin::IndexChange>, db_core::Error> load_index_change(
    db_core::Connection& conn, const search_plugin::DocumentKey& key);

}  // namespace brevanto
