#pragma once
// Message drafts from the chat layouts meeting applications use: cells whose label ends in
// "sent by" and a time, rows with sender and time in the name and the body in the help text, blocks
// anchored on a time stamp, and groups of loose fragments. The list forms keep snapshot order.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/tree.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace detect {

struct Fragment {
  const AxNode* node = nullptr;
  std::string text;
};

struct FragmentGroup {
  NodePath path;
  std::vector<Fragment> fragments;
};

std::optional<MessageDraft> parse_message_cell(const std::vector<AxNode>& nodes, const AxNode& cell);
std::optional<std::pair<std::string, std::string>> sender_time_from_label(std::string_view text);

// The next draft from a message cell within `root`, scanning from `position` (left after that cell).
std::optional<MessageDraft> next_message_cell(const std::vector<AxNode>& nodes, const NodePath& root,
                                              std::size_t& position);
std::vector<MessageDraft> message_cells(const std::vector<AxNode>& nodes, const NodePath& root);

std::optional<MessageDraft> row_message(const AxNode& node);
std::optional<MessageDraft> next_row_message(const std::vector<AxNode>& nodes, const NodePath& root,
                                             std::size_t& position);
std::vector<MessageDraft> row_messages(const std::vector<AxNode>& nodes, const NodePath& root);

std::optional<MessageDraft> fragment_group_message(const FragmentGroup& group);
std::vector<MessageDraft> fragment_group_messages(const std::vector<FragmentGroup>& groups);

std::optional<MessageDraft> timestamp_anchored_message(const std::vector<AxNode>& nodes, const NodePath& root,
                                                       const AxNode& node);
std::vector<MessageDraft> timestamp_anchored_messages(const std::vector<AxNode>& nodes, const NodePath& root);

std::vector<Fragment> collect_fragments(const std::vector<AxNode>& nodes, const NodePath& block);
std::optional<std::string> sender_before_time(const std::vector<AxNode>& nodes, const NodePath& grandparent,
                                              std::uint64_t block);
std::optional<std::string> first_plausible_sender(const std::vector<AxNode>& nodes, const NodePath& path,
                                                  std::size_t& position);

}  // namespace detect
