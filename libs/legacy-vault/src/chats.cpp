// A chat's messages.json: the group first, then one row per message.
#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {

std::expected<LegacySourceRows, std::string> read_legacy_chat(const std::filesystem::path& path,
                                                              std::string_view text) {
  auto root = parse_legacy_json_object(text);
  if (!root) return std::unexpected(std::move(root.error()));
  const auto* group = json_member(*root, "chat_group");
  if (group == nullptr || !group->is_object()) return std::unexpected(std::string("chat file has no chat_group object"));
  auto group_id = legacy_string_or_empty(json_member(*group, "id"));
  if (group_id.empty()) group_id = legacy_file_name(path.parent_path());
  if (group_id.empty()) return std::unexpected(std::string("chat group has no id"));

  LegacySourceRows out;
  out.rows.emplace_back(ChatGroup{group_id, legacy_string_or_empty(json_member(*group, "user_id")),
                                  legacy_string_or_empty(json_member(*group, "title")),
                                  legacy_string_or_empty(json_member(*group, "created_at"))});
  const auto* messages = json_member(*root, "messages");
  if (messages == nullptr || !messages->is_array()) return out;
  std::size_t position = 0;
  for (const auto& message : *messages) {
    const auto index = position++;
    if (!message.is_object()) {
      ++out.skipped_entries;
      append_legacy_issue(out, "chat message " + std::to_string(index) + " is not an object");
      continue;
    }
    ChatMessage row;
    row.id = legacy_string_or_empty(json_member(message, "id"));
    if (row.id.empty()) row.id = legacy_text_sha256(group_id + ":message:" + std::to_string(index));
    row.chat_group_id = legacy_string_or_empty(json_member(message, "chat_group_id"));
    if (row.chat_group_id.empty()) row.chat_group_id = group_id;
    row.owner_user_id = legacy_string_or_empty(json_member(message, "user_id"));
    row.role = legacy_string_or_empty(json_member(message, "role"));
    row.content = legacy_string_or_empty(json_member(message, "content"));
    row.metadata_json = legacy_json_text(json_member(message, "metadata"), "{}");
    row.parts_json = legacy_json_text(json_member(message, "parts"), "[]");
    row.status = legacy_string_value(json_member(message, "status")).value_or("ready");
    row.created_at = legacy_string_or_empty(json_member(message, "created_at"));
    out.rows.emplace_back(std::move(row));
  }
  return out;
}

}  // namespace legacy_vault
