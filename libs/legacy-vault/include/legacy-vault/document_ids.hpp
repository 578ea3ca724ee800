#pragma once
// Document ids met more than once in one import run: the same document keeps the id it had first,
// a different one gets an id of its own and a record of why.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "legacy-vault/rows.hpp"

namespace legacy_vault {

struct LegacyDocumentRecord {
  SessionDocument document;  // as it stood after the check
  std::string source_path;
  std::string id;
};

// Original id -> the documents met under it, in the order met. One per run.
using LegacyDocumentIdIndex = std::map<std::string, std::vector<LegacyDocumentRecord>, std::less<>>;

// Changes only `document`'s id, generation_metadata_json and import_note
// ("recovered_duplicate_document_id").
void dedupe_legacy_document_id(LegacyDocumentIdIndex& index, SessionDocument& document, std::string_view source_path,
                               std::string_view source_sha256);

}  // namespace legacy_vault
