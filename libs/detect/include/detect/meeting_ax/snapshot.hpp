#pragma once
// One window's accessibility tree flattened into nodes in depth-first pre-order, and the message
// pieces the chat analysis cuts out of it. Roles use the AX vocabulary ("AXButton", "AXTextField",
// ...) whatever the platform's own accessibility API calls them. A complete snapshot holds at most
// `kMaxSnapshotNodes` nodes and no path longer than `kMaxSnapshotDepth`; each of a node's texts keeps at
// most its first `kMaxAxTextBytes`, and all of them together hold at most `kMaxSnapshotTextBytes`
// (another application decides how long they are).
#include "detect/meeting_ax/types.hpp"

#include <json/schema.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace detect {

inline constexpr std::size_t kMaxSnapshotNodes = 4000;
inline constexpr std::size_t kMaxSnapshotDepth = 32;
inline constexpr std::size_t kMaxAxTextBytes = 16 * 1024;
inline constexpr std::size_t kMaxSnapshotTextBytes = 4 * 1024 * 1024;

using NodePath = std::vector<std::uint64_t>;

struct AxRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const AxRect&) const = default;
};
constexpr auto json_schema(json::tag<AxRect>) {
  return json::record<AxRect>("AxRect", json::field("x", &AxRect::x), json::field("y", &AxRect::y),
                              json::field("width", &AxRect::width), json::field("height", &AxRect::height));
}

// The tri-state of `AxNode::enabled`.
inline constexpr std::uint8_t kAxDisabled = 0;
inline constexpr std::uint8_t kAxEnabled = 1;
inline constexpr std::uint8_t kAxEnabledUnknown = 2;

struct AxNode {
  std::optional<std::uint64_t> id;
  std::optional<AxRect> bounds;
  NodePath path;
  std::string search_text;
  std::optional<std::string> role;
  std::optional<std::string> automation_id;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> help;
  std::optional<std::string> description;
  std::uint64_t index = 0;
  bool editable = false;
  bool zoom_scope_checked = false;
  bool in_zoom_chat_scope = false;
  bool in_slack_chat_scope = false;
  std::uint8_t enabled = kAxEnabledUnknown;
  bool operator==(const AxNode&) const = default;
};
// The JSON form (snake_case keys, everything but `path` optional) reads test fixtures and tools'
// dumps; the derived `search_text` and `index` may be left out and filled by `finish_snapshot`.
constexpr auto json_schema(json::tag<AxNode>) {
  return json::record<AxNode>(
      "AxNode", json::field("id", &AxNode::id).skip_if_none(), json::field("bounds", &AxNode::bounds).skip_if_none(),
      json::field("path", &AxNode::path), json::field("search_text", &AxNode::search_text).or_default(),
      json::field("role", &AxNode::role).skip_if_none(),
      json::field("automation_id", &AxNode::automation_id).skip_if_none(),
      json::field("name", &AxNode::name).skip_if_none(), json::field("value", &AxNode::value).skip_if_none(),
      json::field("help", &AxNode::help).skip_if_none(),
      json::field("description", &AxNode::description).skip_if_none(),
      json::field("index", &AxNode::index).or_default(), json::field("editable", &AxNode::editable).or_default(),
      json::field("zoom_scope_checked", &AxNode::zoom_scope_checked).or_default(),
      json::field("in_zoom_chat_scope", &AxNode::in_zoom_chat_scope).or_default(),
      json::field("in_slack_chat_scope", &AxNode::in_slack_chat_scope).or_default(),
      json::field("enabled", &AxNode::enabled).or_default());
}

struct AxSnapshot {
  std::vector<AxNode> nodes;
  bool complete = true;
  bool operator==(const AxSnapshot&) const = default;
};
constexpr auto json_schema(json::tag<AxSnapshot>) {
  return json::record<AxSnapshot>("AxSnapshot", json::field("nodes", &AxSnapshot::nodes),
                                  json::field("complete", &AxSnapshot::complete).or_default());
}

// The node's identity: FNV-1a over the window handle and every path position (8 little-endian bytes
// each), then role, automation id and name, each when present, as its bytes and one 0xFF byte.
std::uint64_t ax_node_id(std::uint64_t window, const AxNode& node);
// The lower-cased join with single spaces of role, name, value, help and description, value left
// out for an editable node or a (secure) text field.
std::string ax_search_text(const AxNode& node);
// Fills `index` and `search_text` of every node (a walker or a fixture reader calls it once).
void finish_snapshot(std::vector<AxNode>& nodes);

// Whether `prefix` is a prefix of `path` (equal paths included).
bool path_starts_with(const NodePath& path, const NodePath& prefix);
// A strict prefix: `prefix` is shorter and `path` starts with it.
bool path_is_strict_prefix(const NodePath& prefix, const NodePath& path);

struct MessageParts {
  std::string text;
  std::optional<std::string> sender;
  std::optional<std::string> timestamp;
  std::optional<MeetingChatDirection> direction;
  bool operator==(const MessageParts&) const = default;
};

// A message and the node it was read from; it must not outlive the snapshot.
struct MessageDraft {
  const AxNode* node = nullptr;
  MessageParts parts;
};

}  // namespace detect
