#include "detect/meeting_ax/scope.hpp"

#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/recognition.hpp"
#include "detect/meeting_ax/text.hpp"
#include "detect/meeting_ax/tree.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace detect {

namespace {

// The element's labels for the scope search: name, value, help and description, each when present.
template <class Test>
bool any_label(const AxNode& node, Test test) {
  for (const auto* text : {&node.name, &node.value, &node.help, &node.description}) {
    if (!*text) continue;
    const auto folded = fold_label(**text);
    if (!folded.empty() && test(std::string_view(folded))) return true;
  }
  return false;
}

bool in(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return text.find(w) != std::string_view::npos; });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return text.starts_with(w); });
}

bool composer_label(MeetingPlatform platform, std::string_view label) {
  switch (platform) {
    case MeetingPlatform::Zoom:
      return label == "message everyone" || starts_with_any(label, {"message to ", "type message here"});
    case MeetingPlatform::GoogleMeet: return label == "send a message";
    case MeetingPlatform::MicrosoftTeams: return in(label, {"type a message", "message everyone", "type a new message"});
    case MeetingPlatform::Slack: return label.starts_with("message to ");
    case MeetingPlatform::Webex:
      return in(label, {"type a message", "send a message", "message everyone"}) ||
             label.starts_with("write a message to ");
    case MeetingPlatform::Discord:
    case MeetingPlatform::Unknown: break;
  }
  return false;
}

bool container_role(const AxNode& node, bool with_sheets) {
  if (role_is(node, "AXList") || role_is(node, "AXGroup") || role_is(node, "AXTable") || role_is(node, "AXScrollArea"))
    return true;
  return with_sheets && (role_is(node, "AXSheet") || role_is(node, "AXLandmark"));
}

std::size_t tree_distance(const NodePath& a, const NodePath& b) {
  return a.size() + b.size() - 2 * common_path_prefix(a, b).size();
}

const AxNode* node_at(const std::vector<AxNode>& nodes, const NodePath& path) {
  auto found = std::find_if(nodes.begin(), nodes.end(), [&](const AxNode& node) { return node.path == path; });
  return found == nodes.end() ? nullptr : &*found;
}

// The one element from the start that `next` finds, or none when there is none or a second.
template <class Next>
const AxNode* unique(Next next) {
  std::size_t position = 0;
  const AxNode* first = next(position);
  if (!first || next(position)) return nullptr;
  return first;
}

std::optional<ChatScope> slack_huddle_scope(const std::vector<AxNode>& nodes) {
  const auto huddle = slack_huddle_name(nodes);
  if (!huddle) return std::nullopt;
  const auto* composer = unique([&](std::size_t& position) -> const AxNode* {
    while (position < nodes.size()) {
      const auto& node = nodes[position++];
      if (is_on_screen(node) && is_conversation_composer(node, huddle->name)) return &node;
    }
    return nullptr;
  });
  if (!composer) return std::nullopt;
  const AxNode* scope = nullptr;
  for (const auto& node : nodes)
    if (is_thread_container(node, *composer, huddle->name) && (!scope || node.path.size() > scope->path.size()))
      scope = &node;
  if (!scope) return std::nullopt;
  return ChatScope{scope->path, composer->path};
}

std::optional<NodePath> scope_around(MeetingPlatform platform, const std::vector<AxNode>& nodes, const AxNode& composer) {
  // A: the deepest chat container enclosing the composer.
  const AxNode* container = nullptr;
  for (const auto& node : nodes)
    if (path_is_strict_prefix(node.path, composer.path) && is_chat_container(platform, node) &&
        (!container || node.path.size() > container->path.size()))
      container = &node;
  if (container) return container->path;
  // B: the one ancestor shared with every nearby chat-panel label.
  const std::size_t reach =
      platform == MeetingPlatform::MicrosoftTeams ? 14 : platform == MeetingPlatform::Webex ? 10 : 6;
  std::vector<NodePath> prefixes;
  for (const auto& node : nodes) {
    if (!is_chat_panel_label(platform, {&node.name, &node.value, &node.help, &node.description})) continue;
    auto prefix = common_path_prefix(node.path, composer.path);
    if (!prefix.empty() && tree_distance(node.path, composer.path) <= reach) prefixes.push_back(std::move(prefix));
  }
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  if (prefixes.size() == 1) return prefixes.front();
  // C: the one message list shares an ancestor with the composer.
  const auto* list = unique([&](std::size_t& position) { return find_message_list_container(nodes, position, platform); });
  if (!list) return std::nullopt;
  auto prefix = common_path_prefix(list->path, composer.path);
  if (prefix.empty()) return std::nullopt;
  return prefix;
}

}  // namespace

std::optional<ChatScope> locate_chat_scope_and_composer(MeetingPlatform platform, const std::vector<AxNode>& nodes) {
  if (platform == MeetingPlatform::Discord || platform == MeetingPlatform::Unknown) return std::nullopt;
  const bool in_call = std::any_of(nodes.begin(), nodes.end(),
                                   [&](const AxNode& node) { return is_leave_call_control(platform, node); });
  if (!in_call) {
    if (platform != MeetingPlatform::MicrosoftTeams || !has_teams_call_controls(nodes)) return std::nullopt;
  } else if (platform == MeetingPlatform::Slack) {
    return slack_huddle_scope(nodes);
  }
  const auto* composer = unique([&](std::size_t& position) { return find_chat_composer(nodes, position, platform); });
  if (!composer) return std::nullopt;
  auto scope = scope_around(platform, nodes, *composer);
  if (!scope) return std::nullopt;
  return ChatScope{std::move(*scope), composer->path};
}

bool is_chat_composer(MeetingPlatform platform, const AxNode& node) {
  const bool input = (role_is(node, "AXTextField") || role_is(node, "AXTextArea") || role_is(node, "AXComboBox")) &&
                     node.editable;
  bool webex_prompt = false;
  if (!input && platform == MeetingPlatform::Webex && role_is(node, "AXStaticText") && node.enabled != kAxDisabled &&
      node.name) {
    const auto name = fold_label(*node.name);
    webex_prompt = name.starts_with("write a message to everyone") &&
                   name.find("press shift + enter for new line") != std::string::npos;
  }
  if ((!input && !webex_prompt) || !is_on_screen(node)) return false;
  for (auto label : node_label_texts(node)) {
    const auto folded = fold_label(label);
    if (!folded.empty() && composer_label(platform, folded)) return true;
  }
  return false;
}

const AxNode* find_chat_composer(const std::vector<AxNode>& nodes, std::size_t& position, MeetingPlatform platform) {
  while (position < nodes.size()) {
    const auto& node = nodes[position++];
    if (is_chat_composer(platform, node)) return &node;
  }
  return nullptr;
}

bool is_chat_container(MeetingPlatform platform, const AxNode& node) {
  return container_role(node, true) && has_chat_surface_label(node) &&
         is_chat_panel_label(platform, {&node.name, &node.value, &node.help, &node.description});
}

const AxNode* find_message_list_container(const std::vector<AxNode>& nodes, std::size_t& position,
                                          MeetingPlatform platform) {
  while (position < nodes.size()) {
    const auto& node = nodes[position++];
    if (!container_role(node, false)) continue;
    if ((platform == MeetingPlatform::Webex && has_thread_history_label(node)) ||
        (has_message_list_label(node) && is_chat_container(platform, node)))
      return &node;
  }
  return nullptr;
}

bool has_chat_surface_label(const AxNode& node) {
  return any_label(node, [](std::string_view label) {
    return in(label, {"chat", "messages", "chat list", "huddle chat", "meeting chat", "conversation", "message list",
                      "in-call messages", "chat message list", "chat with everyone"}) ||
           contains_any(label, {"meeting chat", "in-call messages", "chat messages", "chat with everyone",
                                "messages panel", "huddle chat"});
  });
}

bool has_message_list_label(const AxNode& node) {
  return any_label(node, [](std::string_view label) {
    return in(label, {"chat list", "conversation", "message list", "in-call messages", "chat message list"}) ||
           contains_any(label, {"chat messages", "meeting messages"});
  });
}

bool has_thread_history_label(const AxNode& node) {
  return any_label(node, [](std::string_view label) { return contains_any(label, {"thread conversation history"}); });
}

bool has_teams_call_controls(const std::vector<AxNode>& nodes) {
  auto control_label = [](const AxNode& node, std::initializer_list<std::string_view> words) {
    for (auto label : node_label_texts(node))
      if (in(fold_label(label), words)) return true;
    return false;
  };
  const bool leave = std::any_of(nodes.begin(), nodes.end(), [&](const AxNode& node) {
    return (role_is(node, "AXButton") || role_is(node, "AXMenuItem")) && node.enabled != kAxDisabled &&
           is_on_screen(node) && control_label(node, {"leave"});
  });
  return leave && std::any_of(nodes.begin(), nodes.end(), [&](const AxNode& node) {
           return control_label(node, {"meeting chat", "meeting controls", "calling controls"});
         });
}

void mark_chat_scope(MeetingPlatform platform, const NodePath& scope, std::vector<AxNode>& nodes) {
  for (auto& node : nodes) {
    const bool inside = path_starts_with(node.path, scope);
    if (platform == MeetingPlatform::Zoom) {
      node.zoom_scope_checked = true;
      node.in_zoom_chat_scope = inside;
    } else if (platform == MeetingPlatform::Slack) {
      node.in_slack_chat_scope = inside;
    }
  }
}

std::string hex_id(std::uint64_t id) { return fmt::format("{:x}", id); }

std::string hash_chat_context(std::string_view slug, const std::vector<std::string>& items) {
  Fnv1a64 hash;
  hash.bytes(slug);
  hash.byte(0xFF);
  for (const auto& item : items) {
    hash.bytes(item);
    hash.byte(0xFF);
  }
  return fmt::format("{}:{:016x}", slug, hash.value());
}

std::optional<std::uint64_t> root_node_id(const std::vector<AxNode>& nodes) {
  const auto* root = node_at(nodes, {});
  if (!root || !root->id) return std::nullopt;
  return root->id;
}

std::optional<std::vector<std::string>> chat_scope_items(const std::vector<AxNode>& nodes, const ChatScope& scope) {
  const auto* scope_node = node_at(nodes, scope.scope);
  const auto* composer = node_at(nodes, scope.composer);
  if (!scope_node || !scope_node->id || !composer || !composer->id) return std::nullopt;
  return std::vector<std::string>{"scope:" + hex_id(*scope_node->id), "composer:" + hex_id(*composer->id)};
}

std::optional<std::string> native_chat_context_id(MeetingPlatform platform, const std::vector<AxNode>& nodes) {
  const auto scope = locate_chat_scope_and_composer(platform, nodes);
  if (!scope) return std::nullopt;
  const auto root = root_node_id(nodes);
  auto items = chat_scope_items(nodes, *scope);
  if (!root || !items) return std::nullopt;
  items->insert(items->begin(), "window:" + hex_id(*root));
  return hash_chat_context(platform_slug(platform), *items);
}

}  // namespace detect
