#pragma once
// The readers of each kind of legacy file and the helpers they share.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "legacy-vault/rows.hpp"

namespace legacy_vault {

using JsonObject = nlohmann::json;  // always an object here; members iterate in ascending byte order

// --- shared conversions ---
void append_legacy_issue(LegacySourceRows& rows, std::string message);
// The whole text as one JSON value (nesting below 128, nothing but white space after it); the reader's
// message with line and column, or "JSON root is not an object".
std::expected<nlohmann::json, std::string> parse_legacy_json(std::string_view text);
std::expected<JsonObject, std::string> parse_legacy_json_object(std::string_view text);
// Compact, members in ascending byte order.
std::string compact_json(const nlohmann::json& value);

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name);
std::optional<std::string> legacy_string_value(const nlohmann::json* value);
std::string legacy_string_or_empty(const nlohmann::json* value);
bool legacy_true(const nlohmann::json* value);
std::optional<std::int64_t> legacy_integer_value(const nlohmann::json* value);
std::string legacy_json_text(const nlohmann::json* value, std::string_view fallback);
std::expected<std::string, std::string> legacy_file_stem_id(const std::filesystem::path& path);
// The final component as text; empty when there is none or it is not UTF-8.
std::string legacy_file_name(const std::filesystem::path& path);

struct LegacySessionLocation {
  std::string session_id;
  std::string folder_path;
};
std::vector<std::string> path_component_texts(const std::filesystem::path& path);
std::expected<LegacySessionLocation, std::string> legacy_session_location(const std::filesystem::path& root,
                                                                          const std::filesystem::path& path);

// --- the bounds of reader.hpp ---
// Each cuts valid UTF-8 text to its bound in place and tells whether it cut.
bool cut_legacy_line(std::string& text);
bool cut_legacy_note(std::string& text);
// Every bounded text of the rows, each cut added to the issues ("<table> row <id>: <field> cut to its
// first 500 characters", "... 16 MiB").
void bound_legacy_texts(LegacySourceRows& rows);

// --- the readers of each kind ---
std::expected<LegacySourceRows, std::string> legacy_calendar_rows(std::string_view text);
LegacySourceRows legacy_template_rows(const JsonObject& root);
std::optional<std::string> legacy_template_targets_json(const nlohmann::json* value);
std::string legacy_template_sections_json(const nlohmann::json* value);
std::expected<LegacySourceRows, std::string> read_legacy_events(std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_person(const std::filesystem::path& path,
                                                                std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_organization(const std::filesystem::path& path,
                                                                      std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_tasks(std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_daily_notes(std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_chat(const std::filesystem::path& path,
                                                              std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_session_meta(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path,
                                                                      std::string_view text);
std::expected<LegacySourceRows, std::string> read_legacy_transcript_file(const std::filesystem::path& root,
                                                                         const std::filesystem::path& path,
                                                                         std::string_view text,
                                                                         std::string_view source_sha256);
std::string recovered_session_title(std::string_view session_id, std::string_view created_at);
std::expected<LegacySourceRows, std::string> read_legacy_attachment(const std::filesystem::path& root,
                                                                    const LegacySource& source,
                                                                    std::string_view bytes,
                                                                    std::string_view source_sha256);
std::string_view legacy_attachment_content_type(std::string_view file_name);
std::expected<LegacySourceRows, std::string> legacy_document_from_markdown(const std::filesystem::path& root,
                                                                           const std::filesystem::path& path,
                                                                           std::string_view text,
                                                                           std::string_view source_sha256);

}  // namespace legacy_vault
