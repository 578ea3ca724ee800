#include "detect/meeting_ax/extractors.hpp"

#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/parsing.hpp"
#include "detect/meeting_ax/text.hpp"

#include <algorithm>

namespace detect {

namespace {

std::string join_texts(const std::vector<Fragment>& fragments) {
  std::string out;
  for (const auto& fragment : fragments) {
    if (&fragment != &fragments.front()) out += ' ';
    out += fragment.text;
  }
  return out;
}

bool is_text_role(const AxNode& node) { return role_is(node, "AXText") || role_is(node, "AXStaticText"); }

// The sender and time that follow the body in a cell's own label ("<body>, sent by Ana, 10:42 AM").
std::optional<std::pair<std::string, std::string>> sender_time_after_body(const AxNode& cell,
                                                                          std::string_view body) {
  for (auto label : node_label_texts(cell)) {
    const auto normalized = normalize_message_text(label);
    if (!normalized.starts_with(body)) continue;
    std::string_view rest = std::string_view(normalized).substr(body.size());
    while (rest.starts_with(", ")) rest.remove_prefix(2);
    const auto pieces = split_trimmed(rest, ", ");
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      auto sender = pieces[i];
      if (sender.starts_with("sent by ")) sender.remove_prefix(8);
      if (is_plausible_sender(sender) && is_clock_time(pieces[i + 1]))
        return std::pair{std::string(sender), std::string(pieces[i + 1])};
    }
  }
  return std::nullopt;
}

template <class Next>
std::vector<MessageDraft> all_of_them(Next next) {
  std::vector<MessageDraft> out;
  std::size_t position = 0;
  while (auto draft = next(position)) out.push_back(std::move(*draft));
  return out;
}

}  // namespace

std::optional<MessageDraft> parse_message_cell(const std::vector<AxNode>& nodes, const AxNode& cell) {
  const auto descendants = strict_descendants(nodes, cell);
  const AxNode* first = nullptr;
  std::string body;
  for (const auto* node : descendants) {
    if (!is_message_text_node(*node)) continue;
    auto text = node_text(*node);
    if (!text) continue;
    if (!first) {
      first = node;
    } else {
      body += '\n';
    }
    body += *text;
  }
  if (!first) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto* node : descendants)
    for (auto label : node_label_texts(*node))
      if (auto pair = sender_time_from_label(label)) pairs.push_back(std::move(*pair));
  std::optional<std::pair<std::string, std::string>> sender_time;
  if (pairs.size() == 1) {
    sender_time = std::move(pairs.front());
  } else {
    sender_time = sender_time_after_body(cell, body);
  }
  if (!sender_time) return std::nullopt;
  MessageParts parts{std::move(body), std::move(sender_time->first), std::move(sender_time->second), std::nullopt};
  parts.direction = direction_from_sender(MeetingPlatform::Webex, parts.sender);
  return MessageDraft{first, std::move(parts)};
}

std::optional<std::pair<std::string, std::string>> sender_time_from_label(std::string_view text) {
  auto split = split_trailing_time(normalize_message_text(text));
  if (!split || !is_plausible_sender(split->first)) return std::nullopt;
  return split;
}

std::optional<MessageDraft> next_message_cell(const std::vector<AxNode>& nodes, const NodePath& root,
                                              std::size_t& position) {
  while (position < nodes.size()) {
    const auto& node = nodes[position++];
    if (!path_starts_with(node.path, root)) continue;
    bool candidate = role_is(node, "AXRow") || role_is(node, "AXCell");
    if (!candidate && role_is(node, "AXGroup")) {
      for (auto label : node_label_texts(node)) {
        const auto lower = ascii_lower(label);
        if (lower.find(", sent by ") != std::string::npos &&
            lower.find("press enter key to enter the group") != std::string::npos) {
          candidate = true;
          break;
        }
      }
    }
    if (!candidate) continue;
    if (auto draft = parse_message_cell(nodes, node)) return draft;
  }
  return std::nullopt;
}

std::vector<MessageDraft> message_cells(const std::vector<AxNode>& nodes, const NodePath& root) {
  return all_of_them([&](std::size_t& position) { return next_message_cell(nodes, root, position); });
}

std::optional<MessageDraft> row_message(const AxNode& node) {
  if (!node.name || !node.help) return std::nullopt;
  auto head = split_trailing_time(*node.name);
  if (!head) return std::nullopt;
  auto body = normalize_message_text(*node.help);
  if (!is_plausible_sender(head->first) || body.empty() || is_chat_chrome(body)) return std::nullopt;
  return MessageDraft{&node, MessageParts{std::move(body), std::move(head->first), std::move(head->second), std::nullopt}};
}

std::optional<MessageDraft> next_row_message(const std::vector<AxNode>& nodes, const NodePath& root,
                                             std::size_t& position) {
  while (position < nodes.size()) {
    const auto& node = nodes[position++];
    if (!node.zoom_scope_checked || !path_is_strict_prefix(root, node.path)) continue;
    if (!role_is(node, "AXRow") && !role_is(node, "AXCell") && !role_is(node, "AXGroup")) continue;
    if (auto draft = row_message(node)) return draft;
  }
  return std::nullopt;
}

std::vector<MessageDraft> row_messages(const std::vector<AxNode>& nodes, const NodePath& root) {
  return all_of_them([&](std::size_t& position) { return next_row_message(nodes, root, position); });
}

std::optional<MessageDraft> fragment_group_message(const FragmentGroup& group) {
  if (group.fragments.empty()) return std::nullopt;
  auto text = join_texts(group.fragments);
  if (text.empty()) return std::nullopt;
  return MessageDraft{group.fragments.front().node, MessageParts{std::move(text), std::nullopt, std::nullopt, std::nullopt}};
}

std::vector<MessageDraft> fragment_group_messages(const std::vector<FragmentGroup>& groups) {
  std::vector<MessageDraft> out;
  for (const auto& group : groups)
    if (auto draft = fragment_group_message(group)) out.push_back(std::move(*draft));
  return out;
}

std::optional<MessageDraft> timestamp_anchored_message(const std::vector<AxNode>& nodes, const NodePath& root,
                                                       const AxNode& node) {
  if (!path_starts_with(node.path, root) || node.path.size() < root.size() + 3 || !is_text_role(node))
    return std::nullopt;
  auto time = node_message_text(node);
  if (!time || !is_clock_time(*time) || node.path.back() != 0) return std::nullopt;
  const auto parent_position = node.path[node.path.size() - 2];
  NodePath grandparent(node.path.begin(), node.path.end() - 2);
  NodePath body_block = grandparent;
  body_block.push_back(parent_position + 1);
  const auto fragments = collect_fragments(nodes, body_block);
  if (fragments.empty()) return std::nullopt;
  auto body = join_texts(fragments);
  if (body.empty()) return std::nullopt;
  std::optional<std::string> sender;
  if (parent_position > 0) sender = sender_before_time(nodes, grandparent, parent_position - 1);
  return MessageDraft{fragments.front().node, MessageParts{std::move(body), std::move(sender), std::move(time), std::nullopt}};
}

std::vector<MessageDraft> timestamp_anchored_messages(const std::vector<AxNode>& nodes, const NodePath& root) {
  std::vector<MessageDraft> out;
  for (const auto& node : nodes)
    if (auto draft = timestamp_anchored_message(nodes, root, node)) out.push_back(std::move(*draft));
  return out;
}

std::vector<Fragment> collect_fragments(const std::vector<AxNode>& nodes, const NodePath& block) {
  std::vector<Fragment> out;
  for (const auto& node : nodes) {
    if (!path_starts_with(node.path, block) || !(is_text_role(node) || role_is(node, "AXLink"))) continue;
    auto text = message_fragment_text(node);
    if (!text) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Fragment& f) { return f.text == *text; })) continue;
    out.push_back(Fragment{&node, std::move(*text)});
  }
  return out;
}

std::optional<std::string> sender_before_time(const std::vector<AxNode>& nodes, const NodePath& grandparent,
                                              std::uint64_t block) {
  auto child = [&](std::uint64_t position) {
    NodePath path = grandparent;
    path.push_back(position);
    return path;
  };
  if (block > 0) {
    const auto before = child(block - 1);
    for (const auto& node : nodes) {
      if (!path_starts_with(node.path, before) || !is_text_role(node)) continue;
      if (auto text = node_message_text(node); text && is_clock_time(*text)) return std::nullopt;
    }
  }
  const auto sender_block = child(block);
  std::size_t position = 0;
  auto first = first_plausible_sender(nodes, sender_block, position);
  if (!first || first_plausible_sender(nodes, sender_block, position)) return std::nullopt;
  return first;
}

std::optional<std::string> first_plausible_sender(const std::vector<AxNode>& nodes, const NodePath& path,
                                                  std::size_t& position) {
  while (position < nodes.size()) {
    const auto& node = nodes[position++];
    if (!path_starts_with(node.path, path) || !is_text_role(node)) continue;
    auto text = node_message_text(node);
    if (text && is_plausible_sender(*text)) return text;
  }
  return std::nullopt;
}

}  // namespace detect
