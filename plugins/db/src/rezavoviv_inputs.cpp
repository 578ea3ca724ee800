#include "db-plugin/rezavoviv_inputs.hpp"

#include <base/utf8.hpp>

namespace db_plugin {
namespace {

constexpr std::size_t kActivityNameLimit = 32;
constexpr std::size_t kActivityKeyLimit = 128;

bool is_control_code(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Every code point well-formed and none a control code.
bool printable_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto sequence = base::decode_utf8(text);
    if (!sequence.valid || is_control_code(sequence.code_point)) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

}  // namespace

DbResult<std::string> validate_activity_identifier(std::string_view field, std::string_view value) {
  const auto trimmed = base::trim_unicode_white_space(value);
  if (trimmed.empty()) return std::unexpected(DbPluginError::io("RezavOviv activity " + std::string(field) + " cannot be empty"));
  const auto limit = field == "activity" ? kActivityNameLimit : kActivityKeyLimit;
  if (trimmed.size() > limit || !printable_utf8(trimmed)) {
    return std::unexpected(DbPluginError::io("RezavOviv activity " + std::string(field) + " is invalid"));
  }
  return std::string(trimmed);
}

std::set<std::string> shared_workspace_ids(const std::optional<RezavovivWorkspaceProjection>& projection) {
  std::set<std::string> ids;
  if (!projection) return ids;
  for (const auto& entry : projection->workspaces) {
    if (entry.kind == "shared") ids.insert(entry.id);
  }
  return ids;
}

}  // namespace db_plugin
