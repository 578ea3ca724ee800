#include "detect/meeting_ax/snapshot.hpp"

#include "detect/meeting_ax/text.hpp"

namespace detect {

std::uint64_t ax_node_id(std::uint64_t window, const AxNode& node) {
  Fnv1a64 hash;
  hash.u64_le(window);
  for (auto position : node.path) hash.u64_le(position);
  for (const auto* text : {&node.role, &node.automation_id, &node.name}) {
    if (!*text) continue;
    hash.bytes(**text);
    hash.byte(0xFF);
  }
  return hash.value();
}

std::string ax_search_text(const AxNode& node) {
  const bool value_hidden =
      node.editable || (node.role && (*node.role == "AXSecureTextField" || *node.role == "AXTextField"));
  std::string joined;
  auto add = [&](const std::optional<std::string>& text) {
    if (!text) return;
    if (!joined.empty()) joined += ' ';
    joined += *text;
  };
  add(node.role);
  add(node.name);
  if (!value_hidden) add(node.value);
  add(node.help);
  add(node.description);
  return unicode_lower(joined);
}

void finish_snapshot(std::vector<AxNode>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].index = i;
    nodes[i].search_text = ax_search_text(nodes[i]);
  }
}

bool path_starts_with(const NodePath& path, const NodePath& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

bool path_is_strict_prefix(const NodePath& prefix, const NodePath& path) {
  return prefix.size() < path.size() && path_starts_with(path, prefix);
}

}  // namespace detect
