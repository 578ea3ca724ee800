#include "db-app/table_specs.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace db_app {

std::span<const RezavovivTableSpec> rezavoviv_table_specs() {
  static constexpr std::array<std::pair<std::string_view, bool>, 23> kTables = {{
      {"action_items", false},       {"calendars", false},          {"chat_groups", false},
      {"chat_messages", false},      {"daily_notes", false},        {"e2ee_records", true},
      {"entity_mentions", false},    {"events", false},             {"folder_attachments", false},
      {"folders", false},            {"humans", false},             {"organizations", false},
      {"session_attachments", false}, {"session_documents", false}, {"session_participants", false},
      {"session_tags", false},       {"sessions", false},           {"synced_preferences", false},
      {"tags", false},               {"templates", false},          {"transcripts", false},
      {"workspace_memberships", false}, {"workspaces", false},
  }};
  static const std::vector<RezavovivTableSpec> specs = [] {
    std::vector<RezavovivTableSpec> built;
    built.reserve(kTables.size());
    for (const auto& [name, enabled] : kTables) built.push_back({std::string(name), std::nullopt, std::nullopt, enabled});
    return built;
  }();
  return specs;
}

}  // namespace db_app
