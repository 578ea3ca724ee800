#include "legacy-vault/document_ids.hpp"

#include <base/utf8.hpp>
#include <nlohmann/json.hpp>

#include "legacy-vault/reader.hpp"
#include "legacy-vault/row_helpers.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

bool same_document(const SessionDocument& a, const SessionDocument& b) {
  if (a.session_id != b.session_id || a.kind != b.kind || a.template_id != b.template_id ||
      a.body_format != b.body_format) {
    return false;
  }
  const bool bodies = a.body == b.body || is_blank_legacy_text(a.body) || is_blank_legacy_text(b.body);
  const bool titles = a.title == b.title || base::trim_unicode_white_space(a.title).empty() ||
                      base::trim_unicode_white_space(b.title).empty();
  return bodies && titles;
}

}  // namespace

void dedupe_legacy_document_id(LegacyDocumentIdIndex& index, SessionDocument& document, std::string_view source_path,
                               std::string_view source_sha256) {
  const std::string original_id = document.id;
  auto& records = index[original_id];
  for (const auto& record : records) {
    if (same_document(document, record.document)) {
      document.id = record.id;
      return;
    }
  }
  if (records.empty()) {
    records.push_back({document, std::string(source_path), original_id});
    return;
  }
  document.id = legacy_text_sha256("legacy-recovered-document:" + original_id + ":" + std::string(source_path) + ":" +
                                   std::string(source_sha256));
  nlohmann::json metadata = nlohmann::json::object();
  metadata["legacy_recovery"] = {{"conflicting_source_path", records.front().source_path},
                                 {"original_id", original_id},
                                 {"reason", "duplicate_document_id"},
                                 {"source_path", std::string(source_path)},
                                 {"source_sha256", std::string(source_sha256)}};
  document.generation_metadata_json = compact_json(metadata);
  document.import_note = "recovered_duplicate_document_id";
  records.push_back({document, std::string(source_path), document.id});
}

}  // namespace legacy_vault
