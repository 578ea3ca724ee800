#include "detect/meeting_ax/analysis.hpp"

#include "detect/meeting_ax/extractors.hpp"
#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/parsing.hpp"
#include "detect/meeting_ax/scope.hpp"
#include "detect/meeting_ax/text.hpp"
#include "detect/meeting_ax/tree.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace detect {

namespace {

bool slack_huddle_shown(const std::vector<AxNode>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const AxNode& node) {
    if (!role_is(node, "AXButton") && !role_is(node, "AXMenuItem")) return false;
    std::string line;
    for (const auto* text : {&node.name, &node.value, &node.help, &node.description}) {
      if (!*text) continue;
      const auto trimmed = trim_text(**text);
      if (trimmed.empty()) continue;
      if (!line.empty()) line += ' ';
      line += trimmed;
    }
    line = unicode_lower(line);
    return line.starts_with("leave huddle") || line.starts_with("end huddle");
  });
}

bool node_qualifies(MeetingPlatform platform, bool web, const AxNode& node) {
  if (platform == MeetingPlatform::Slack) return web || node.in_slack_chat_scope;
  if (platform == MeetingPlatform::Zoom && !web) return node.zoom_scope_checked && node.in_zoom_chat_scope;
  return true;
}

bool scope_role(const AxNode& node) {
  return role_is(node, "AXRow") || role_is(node, "AXText") || role_is(node, "AXCell") || role_is(node, "AXGroup") ||
         role_is(node, "AXStaticText");
}

std::optional<MessageParts> parse_label(MeetingPlatform platform, std::string_view text) {
  std::optional<MessageParts> parts;
  switch (platform) {
    case MeetingPlatform::Zoom: parts = parse_zoom_label(text); break;
    case MeetingPlatform::MicrosoftTeams: parts = parse_teams_label(text); break;
    case MeetingPlatform::Slack: parts = parse_slack_label(text); break;
    case MeetingPlatform::Webex: parts = parse_webex_label(text); break;
    case MeetingPlatform::GoogleMeet: break;
    case MeetingPlatform::Discord:
    case MeetingPlatform::Unknown: return std::nullopt;
  }
  if (!parts) parts = parse_single_label_message(text);
  return parts;
}

bool is_text_role(const AxNode& node) { return role_is(node, "AXText") || role_is(node, "AXStaticText"); }

// One draft per line of a sender group under the Meet chat scope: the group's single plausible
// header names the sender (and time) of the fragments that follow it.
void meet_sender_groups(const std::vector<AxNode>& nodes, const NodePath& scope, std::vector<MessageDraft>& drafts) {
  // Each group's subtree (the nodes below the scope by their next position), in snapshot order, in
  // one pass over the nodes.
  std::map<std::uint64_t, NodeRefs> groups;
  for (const auto& node : nodes)
    if (path_is_strict_prefix(scope, node.path)) groups[node.path[scope.size()]].push_back(&node);
  for (const auto& [position, subtree] : groups) {
    NodePath group = scope;
    group.push_back(position);
    struct Header {
      const AxNode* node;
      std::string name;
      std::optional<std::string> time;
    };
    std::vector<Header> headers;
    for (const auto* node : subtree) {
      if (node->path.size() > group.size() + 3 || !is_text_role(*node)) continue;
      auto text = node_message_text(*node);
      if (!text) continue;
      Header header{node, *text, std::nullopt};
      if (auto split = split_trailing_time(*text)) header = Header{node, split->first, split->second};
      if (!is_plausible_sender(header.name)) continue;
      if (std::any_of(headers.begin(), headers.end(),
                      [&](const Header& h) { return h.name == header.name && h.time == header.time; }))
        continue;
      headers.push_back(std::move(header));
    }
    if (headers.size() != 1) continue;
    const auto& header = headers.front();
    struct Line {
      NodePath key;
      std::vector<Fragment> fragments;
    };
    std::vector<Line> lines;
    for (const auto* node : subtree) {
      if (node->index <= header.node->index || node->path.size() <= group.size()) continue;
      if (!is_text_role(*node) && !role_is(*node, "AXLink")) continue;
      auto text = message_fragment_text(*node);
      if (!text || *text == header.name || is_clock_time(*text) || is_chat_chrome(*text)) continue;
      NodePath key(node->path.begin(), node->path.begin() + static_cast<std::ptrdiff_t>(group.size() + 1));
      auto line = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.key == key; });
      if (line == lines.end()) {
        lines.push_back(Line{std::move(key), {Fragment{node, std::move(*text)}}});
      } else if (std::none_of(line->fragments.begin(), line->fragments.end(),
                              [&](const Fragment& f) { return f.text == *text; })) {
        line->fragments.push_back(Fragment{node, std::move(*text)});
      }
    }
    for (const auto& line : lines) {
      auto draft = fragment_group_message(FragmentGroup{line.key, line.fragments});
      if (!draft) continue;
      draft->parts.sender = header.name;
      draft->parts.timestamp = header.time;
      drafts.push_back(std::move(*draft));
    }
  }
}

std::optional<std::string> link_of(const AxNode& node) {
  for (const auto* text : {&node.name, &node.help, &node.value}) {
    if (!*text) continue;
    auto normalized = normalize_message_text(**text);
    if (normalized.starts_with("http://") || normalized.starts_with("https://")) return normalized;
  }
  return std::nullopt;
}

// Links posted on their own under the Meet chat scope, grouped by the message container that holds
// exactly one pin button near them.
void meet_link_messages(const std::vector<AxNode>& nodes, const NodePath& scope, std::vector<MessageDraft>& drafts) {
  std::vector<NodePath> draft_paths;
  for (const auto& draft : drafts) draft_paths.push_back(draft.node->path);
  const auto pins = pin_button_paths(nodes, scope);
  std::vector<FragmentGroup> groups;
  for (const auto& node : nodes) {
    if (!path_starts_with(node.path, scope) || !(role_is(node, "AXButton") || role_is(node, "AXLink"))) continue;
    auto link = link_of(node);
    if (!link || node.path.size() <= scope.size() + 1) continue;
    std::optional<NodePath> container;
    for (auto depth = node.path.size() - 1; depth >= scope.size() + 1 && !container; --depth) {
      NodePath ancestor(node.path.begin(), node.path.begin() + static_cast<std::ptrdiff_t>(depth));
      if (node.path.size() - depth > 2) break;
      const auto near_pins = std::count_if(pins.begin(), pins.end(), [&](const NodePath* pin) {
        return path_starts_with(*pin, ancestor) && pin->size() - ancestor.size() <= 2;
      });
      if (near_pins == 1) container = std::move(ancestor);
    }
    if (!container) continue;
    if (std::any_of(draft_paths.begin(), draft_paths.end(), [&](const NodePath& path) {
          return path_is_strict_prefix(*container, path) || path_is_strict_prefix(path, *container);
        }))
      continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const FragmentGroup& g) { return g.path == *container; });
    if (group == groups.end()) {
      groups.push_back(FragmentGroup{std::move(*container), {Fragment{&node, std::move(*link)}}});
    } else if (std::none_of(group->fragments.begin(), group->fragments.end(),
                            [&](const Fragment& f) { return f.text == *link; })) {
      group->fragments.push_back(Fragment{&node, std::move(*link)});
    }
  }
  for (auto& draft : fragment_group_messages(groups)) drafts.push_back(std::move(draft));
}

std::vector<NodePath> draft_paths(const std::vector<MessageDraft>& drafts) {
  std::vector<NodePath> paths;
  for (const auto& draft : drafts) paths.push_back(draft.node->path);
  return paths;
}

bool related(const NodePath& a, const NodePath& b) { return path_starts_with(a, b) || path_starts_with(b, a); }

}  // namespace

std::string message_key(MeetingPlatform platform, const MessageParts& parts) {
  std::string key(platform_name(platform));
  key += '|';
  key += parts.sender.value_or("");
  key += '|';
  key += parts.timestamp.value_or("");
  key += '|';
  key += parts.text;
  return key;
}

std::vector<MeetingCapturedChatMessage> extract_chat_messages(MeetingPlatform platform, bool web,
                                                              const std::vector<AxNode>& nodes) {
  if (platform == MeetingPlatform::Slack && !slack_huddle_shown(nodes)) return {};
  std::optional<NodePath> scope;
  if (web || platform == MeetingPlatform::MicrosoftTeams || platform == MeetingPlatform::Webex) {
    auto located = locate_chat_scope_and_composer(platform, nodes);
    if (!located) return {};
    scope = std::move(located->scope);
  }

  std::vector<MessageDraft> drafts;
  for (const auto& node : nodes) {
    if (!node_qualifies(platform, web, node)) continue;
    if (scope && (!path_is_strict_prefix(*scope, node.path) || !scope_role(node))) continue;
    auto text = node_message_text(node);
    if (!text) continue;
    if (auto parts = parse_label(platform, *text)) drafts.push_back(MessageDraft{&node, std::move(*parts)});
  }
  if (platform == MeetingPlatform::GoogleMeet && scope) {
    meet_sender_groups(nodes, *scope, drafts);
    for (auto& draft : timestamp_anchored_messages(nodes, *scope)) drafts.push_back(std::move(draft));
    meet_link_messages(nodes, *scope, drafts);
  }
  if (platform == MeetingPlatform::Webex && scope)
    for (auto& draft : message_cells(nodes, *scope)) drafts.push_back(std::move(draft));
  if (platform == MeetingPlatform::Zoom && !web) {
    const auto lists = chat_history_list_paths(nodes);
    if (lists.size() == 1) {
      auto rows = row_messages(nodes, lists.front());
      drop_enclosing_drafts(rows, draft_paths(rows));
      for (auto& draft : rows) drafts.push_back(std::move(draft));
    }
  }
  if (scope) drop_enclosing_drafts(drafts, draft_paths(drafts));

  // De-duplication and ids run over every draft (occurrence counts depend on all of them); only the
  // last 80 kept drafts become messages.
  struct Kept {
    MessageDraft* draft;
    std::string id;
  };
  std::vector<Kept> kept;
  std::unordered_map<std::string, std::vector<const NodePath*>> seen;
  std::unordered_map<std::string, std::uint64_t> occurrences;
  for (auto& draft : drafts) {
    auto key = message_key(platform, draft.parts);
    const auto& path = draft.node->path;
    auto& seen_paths = seen[key];
    if (std::any_of(seen_paths.begin(), seen_paths.end(), [&](const NodePath* seen_path) { return related(*seen_path, path); }))
      continue;
    seen_paths.push_back(&path);
    const auto suffix = draft.node->id ? "cfhash=" + hex_id(*draft.node->id)
                                       : "occurrence=" + std::to_string(++occurrences[key]);
    kept.push_back(Kept{&draft, "ax-chat-" + key + "|" + suffix});
  }
  const auto first = kept.size() > kMaxChatMessages ? kept.size() - kMaxChatMessages : 0;
  std::vector<MeetingCapturedChatMessage> messages;
  messages.reserve(kept.size() - first);
  const auto surface = web ? MeetingSurface::Web : MeetingSurface::Native;
  for (auto i = first; i < kept.size(); ++i) {
    auto& parts = kept[i].draft->parts;
    MeetingCapturedChatMessage message;
    message.id = std::move(kept[i].id);
    message.platform = platform;
    message.surface = surface;
    message.direction = parts.direction ? parts.direction : direction_from_sender(platform, parts.sender);
    message.links = extract_links(parts.text);
    message.sender = std::move(parts.sender);
    message.timestamp = std::move(parts.timestamp);
    message.text = std::move(parts.text);
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace detect
