#pragma once
// Where a meeting window's chat lives: the call gate, the one message composer, and the element that
// encloses the chat around it (the scope), plus the context id that names a chat surface across
// captures. All pure functions of a snapshot's nodes.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

struct ChatScope {
  NodePath scope;
  NodePath composer;
  bool operator==(const ChatScope&) const = default;
};

// Zoom, Google Meet, Microsoft Teams, Slack and Webex only; none without a running call, without a
// unique composer, or without a unique enclosing scope.
std::optional<ChatScope> locate_chat_scope_and_composer(MeetingPlatform platform, const std::vector<AxNode>& nodes);

bool is_chat_composer(MeetingPlatform platform, const AxNode& node);
// The next composer from `position` on; the position is left after it.
const AxNode* find_chat_composer(const std::vector<AxNode>& nodes, std::size_t& position, MeetingPlatform platform);
bool is_chat_container(MeetingPlatform platform, const AxNode& node);
const AxNode* find_message_list_container(const std::vector<AxNode>& nodes, std::size_t& position,
                                          MeetingPlatform platform);
bool has_chat_surface_label(const AxNode& node);
bool has_message_list_label(const AxNode& node);
bool has_thread_history_label(const AxNode& node);
// A shown, usable "Leave" button and some element labelled as the call's chat or controls.
bool has_teams_call_controls(const std::vector<AxNode>& nodes);

// Sets the scope marks of a native Zoom or Slack window's nodes for the scope path.
void mark_chat_scope(MeetingPlatform platform, const NodePath& scope, std::vector<AxNode>& nodes);

// slug + ":" + 16 hex digits of FNV-1a over the slug and each item, each followed by a 0xFF byte.
std::string hash_chat_context(std::string_view slug, const std::vector<std::string>& items);
// The items "scope:<id>" and "composer:<id>" of a located scope (ids in lower-case hex), or none
// when the scope or composer element is missing or has no id.
std::optional<std::vector<std::string>> chat_scope_items(const std::vector<AxNode>& nodes, const ChatScope& scope);
// The root element's id, or none.
std::optional<std::uint64_t> root_node_id(const std::vector<AxNode>& nodes);
std::optional<std::string> native_chat_context_id(MeetingPlatform platform, const std::vector<AxNode>& nodes);

std::string hex_id(std::uint64_t id);

}  // namespace detect
