// A markdown file of a session folder: one session document.
#include <frontmatter/document.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {

std::expected<LegacySourceRows, std::string> legacy_document_from_markdown(const std::filesystem::path& root,
                                                                           const std::filesystem::path& path,
                                                                           std::string_view text,
                                                                           std::string_view source_sha256) {
  auto parsed = frontmatter::parse_frontmatter_document(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  auto location = legacy_session_location(root, path);
  if (!location) return std::unexpected(std::move(location.error()));
  auto field = [&](const char* key) -> const nlohmann::json* {
    auto found = parsed->frontmatter.find(key);
    return found == parsed->frontmatter.end() ? nullptr : &found->second;
  };

  SessionDocument row;
  row.session_id = legacy_string_or_empty(field("session_id"));
  if (row.session_id.empty()) row.session_id = location->session_id;
  if (row.session_id.empty()) return std::unexpected(std::string("document has no session id"));
  const auto file_name = legacy_file_name(path);
  row.template_id = legacy_string_or_empty(field("template_id"));
  if (file_name == "_memo.md") {
    row.kind = "note";
  } else if (file_name == "_summary.md") {
    row.kind = "summary";
  } else {
    row.kind = row.template_id.empty() ? "summary" : "template_output";
  }
  row.id = legacy_string_or_empty(field("id"));
  if (row.id.empty()) row.id = legacy_text_sha256(row.session_id + ":document:" + file_name);
  row.title = legacy_string_or_empty(field("title"));
  row.sort_order = legacy_integer_value(field("position")).value_or(0);
  row.body_format = "markdown";
  row.body = std::move(parsed->content);
  row.source_hash = std::string(source_sha256);
  LegacySourceRows out;
  out.rows.emplace_back(std::move(row));
  return out;
}

}  // namespace legacy_vault
