#pragma once
// The tests with which the import decides how a legacy row meets a stored one. Pure; none fails.
#include <string_view>

#include "legacy-vault/rows.hpp"

namespace legacy_vault {

// Empty after trimming Unicode white space, or exactly "&nbsp;".
bool is_blank_legacy_text(std::string_view text);

// A blank body, or under "prosemirror_json" a doc holding nothing but empty paragraphs.
bool legacy_document_body_is_empty(std::string_view body_format, std::string_view body);

// Both texts equal the document's, byte for byte.
bool legacy_document_same_body(std::string_view body_format, std::string_view body, const SessionDocument& document);

// Blank text, or a JSON array with no elements.
bool is_empty_legacy_json_list(std::string_view text);

bool legacy_transcript_is_empty(std::string_view memo, std::string_view words_json,
                                std::string_view speaker_hints_json);

// Two texts as JSON values (1 and 1.0 differ, member order does not count); texts that do not both
// parse are compared byte for byte.
bool legacy_json_texts_equal(std::string_view a, std::string_view b);

bool legacy_transcript_same_content(std::string_view memo, std::string_view words_json,
                                    std::string_view speaker_hints_json, const Transcript& transcript);

// The placeholder metadata of a session rebuilt without its _meta.json.
bool session_metadata_is_recovery_placeholder(std::string_view metadata_json);

}  // namespace legacy_vault
