#include "host/permissions.hpp"

#include <algorithm>

#include "host/call.hpp"

namespace host {

std::string permission_name(std::string_view command) {
  std::string name(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

void grant_commands(PermissionTables& tables, std::string_view plugin, const std::vector<std::string>& commands,
                    std::string_view label) {
  auto& declared = tables.declared[std::string(plugin)];
  auto& granted = tables.granted[std::string(label)];
  for (const auto& command : commands) {
    const auto name = permission_name(command);
    declared.insert("allow-" + name);
    declared.insert("deny-" + name);
    granted.insert(std::string(plugin) + ":allow-" + name);
  }
}

namespace {

bool label_matches(std::string_view pattern, std::string_view label) {
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

// A grant's identifier: "<plugin>:<id>", or the bare id for the app's own commands.
std::string granted_id(std::string_view plugin, std::string_view id) {
  if (plugin.empty()) return std::string(id);
  return std::string(plugin) + ":" + std::string(id);
}

}  // namespace

bool is_allowed(const PermissionTables& tables, std::string_view label, std::string_view plugin,
                std::string_view command) {
  const auto name = permission_name(command);
  auto declared = tables.declared.find(plugin);
  const bool has_entry = declared != tables.declared.end() && declared->second.contains("allow-" + name);
  if (!has_entry && !tables.grants_required) return true;

  const auto allow = granted_id(plugin, "allow-" + name);
  const auto allow_all = granted_id(plugin, "allow-*");
  const auto deny = granted_id(plugin, "deny-" + name);
  bool allowed = false;
  for (const auto& [pattern, grants] : tables.granted) {
    if (!label_matches(pattern, label)) continue;
    if (grants.contains(deny)) return false;
    allowed = allowed || grants.contains(allow) || grants.contains(allow_all);
  }
  return allowed;
}

bool may_target(const PermissionTables& tables, std::string_view caller, std::string_view target) {
  if (!tables.grants_required) return true;
  return std::ranges::any_of(tables.window_targets, [&](const auto& entry) {
    if (!label_matches(entry.first, caller)) return false;
    return std::ranges::any_of(entry.second, [&](const std::string& named) {
      return named == kSelfTarget ? caller == target : label_matches(named, target);
    });
  });
}

bool may_emit(const PermissionTables& tables, std::string_view label, std::string_view event) {
  return std::ranges::any_of(tables.emits, [&](const auto& entry) {
    return label_matches(entry.first, label) && entry.second.contains(event);
  });
}

std::optional<std::string> own_argument_refusal(const PermissionTables& tables, std::string_view label,
                                                std::string_view addressed, const CallArgs& args) {
  for (const auto& [pattern, commands] : tables.own_arguments) {
    if (!pattern.ends_with('*') || !label_matches(pattern, label)) continue;
    auto entry = commands.find(addressed);
    if (entry == commands.end()) continue;
    const auto own = label.substr(pattern.size() - 1);
    bool repeated = false;
    const auto* value = args.find(entry->second.key, repeated);
    if (repeated || value == nullptr || value->kind != json::Content::Kind::string || value->string != own)
      return entry->second.refusal;
  }
  return std::nullopt;
}

}  // namespace host
