#pragma once
// Navigation of a snapshot's flat node list by paths, and the texts a node offers as a message or
// as a message fragment. Views point into the snapshot or into the caller's text.
#include "detect/meeting_ax/snapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

using NodeRefs = std::vector<const AxNode*>;

NodeRefs strict_descendants(const std::vector<AxNode>& nodes, const AxNode& node);
NodeRefs subtree_nodes(const std::vector<AxNode>& nodes, const NodePath& path);
NodePath common_path_prefix(const NodePath& a, const NodePath& b);
std::vector<NodePath> chat_history_list_paths(const std::vector<AxNode>& nodes);
std::vector<const NodePath*> pin_button_paths(const std::vector<AxNode>& nodes, const NodePath& path);
// Removes every draft whose node's path is a strict prefix of one of `paths`; order kept.
void drop_enclosing_drafts(std::vector<MessageDraft>& drafts, const std::vector<NodePath>& paths);

std::vector<std::string_view> non_empty_label_texts(const AxNode& node);
// The first of value, name and help that, normalised, is neither empty nor chat chrome.
std::optional<std::string> node_text(const AxNode& node);
// A link's web address, or a node's message text unless it is a pin hint.
std::optional<std::string> message_fragment_text(const AxNode& node);

// Pieces between occurrences of the code point, trimmed, empty ones dropped.
std::vector<std::string_view> split_lines_trimmed(std::string_view text, char32_t separator = U'\n');
std::vector<std::string> split_lines_trimmed_copies(std::string_view text, char32_t separator = U'\n');
// Pieces between occurrences of the separator, trimmed, empty ones (a trailing one too) kept.
std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator);
// The http:// and https:// addresses among the text's white-space separated words, punctuation around
// them removed.
std::vector<std::string> extract_links(std::string_view text);

}  // namespace detect
