#include "legacy-vault/rows.hpp"

#include <array>

namespace legacy_vault {

std::string_view legacy_source_kind_text(LegacySourceKind kind) {
  static constexpr std::array<std::string_view, 13> texts{
      "calendar", "event",        "template", "session_meta", "session_document", "transcript", "attachment",
      "human",    "organization", "tasks",    "daily_notes",  "chat",             "settings"};
  return texts.at(static_cast<std::size_t>(kind));
}

std::string_view legacy_row_table_name(std::size_t kind_code) {
  static constexpr std::array<std::string_view, kLegacyRowKinds> names{
      "calendars",   "events",      "templates",           "organizations", "humans",       "sessions",
      "session_documents", "transcripts", "session_participants", "action_items", "session_attachments",
      "tags",        "session_tags", "chat_groups",         "chat_messages", "daily_notes",  "app_settings"};
  return names.at(kind_code);
}

std::string_view legacy_row_id(const LegacyRow& row) {
  return std::visit([](const auto& r) -> std::string_view { return r.id; }, row);
}

}  // namespace legacy_vault
