#include "detect/meeting_ax/labels.hpp"

#include "detect/meeting_ax/text.hpp"

#include <algorithm>
#include <span>

namespace detect {

LabelTexts::LabelTexts(const AxNode& node) {
  auto add = [&](const std::optional<std::string>& text) {
    if (text) texts_[size_++] = *text;
  };
  add(node.name);
  add(node.description);
  add(node.help);
  const bool value_hidden = node.editable || role_is(node, "AXTextField") || role_is(node, "AXTextArea") ||
                            role_is(node, "AXSecureTextField");
  if (!value_hidden) add(node.value);
}

bool role_is(const AxNode& node, std::string_view role) { return node.role && *node.role == role; }

bool has_folded_label(const AxNode& node, std::string_view folded) {
  for (auto text : node_label_texts(node))
    if (fold_label(text) == folded) return true;
  return false;
}

namespace {

struct PanelVocabulary {
  std::span<const std::string_view> equals;
  std::span<const std::string_view> contains;
};

PanelVocabulary panel_vocabulary(MeetingPlatform platform) {
  static constexpr std::string_view kZoomEquals[] = {"chat", "chat list", "chat message list"};
  static constexpr std::string_view kMeetingChat[] = {"meeting chat"};
  static constexpr std::string_view kMeet[] = {"in-call messages"};
  static constexpr std::string_view kSlack[] = {"huddle chat", "huddle thread", "huddle messages"};
  static constexpr std::string_view kWebex[] = {"chat with everyone", "meeting chat", "chat tab list, everyone tab"};
  switch (platform) {
    case MeetingPlatform::Zoom: return {kZoomEquals, kMeetingChat};
    case MeetingPlatform::GoogleMeet: return {{}, kMeet};
    case MeetingPlatform::MicrosoftTeams: return {{}, kMeetingChat};
    case MeetingPlatform::Slack: return {{}, kSlack};
    case MeetingPlatform::Webex: return {{}, kWebex};
    case MeetingPlatform::Discord:
    case MeetingPlatform::Unknown: break;
  }
  return {};
}

bool names_chat_panel(const PanelVocabulary& vocabulary, std::string_view text) {
  const auto folded = fold_label(text);
  for (auto word : vocabulary.equals)
    if (folded == word) return true;
  for (auto word : vocabulary.contains)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

bool is_chat_panel_label(MeetingPlatform platform, std::initializer_list<const std::optional<std::string>*> texts) {
  const auto vocabulary = panel_vocabulary(platform);
  for (const auto* text : texts)
    if (*text && names_chat_panel(vocabulary, **text)) return true;
  return false;
}

bool is_chat_panel_label(MeetingPlatform platform, const LabelTexts& texts) {
  const auto vocabulary = panel_vocabulary(platform);
  return std::any_of(texts.begin(), texts.end(), [&](auto text) { return names_chat_panel(vocabulary, text); });
}

bool is_pin_message_button(const NodePath& path, const AxNode& node) {
  return path_starts_with(node.path, path) && role_is(node, "AXButton") && has_folded_label(node, "pin message");
}

bool is_chat_history_list(const AxNode& node) {
  if (!node.zoom_scope_checked) return false;
  if (node.automation_id && *node.automation_id == "ZMTextMessageCellView") return true;
  if (!role_is(node, "AXList") && !role_is(node, "AXTable")) return false;
  return has_folded_label(node, "chat history") || has_folded_label(node, "chat list");
}

bool is_message_text_node(const AxNode& node) {
  const bool static_text = role_is(node, "AXStaticText");
  const bool text_area = role_is(node, "AXTextArea");
  if (!static_text && !text_area) return false;
  const bool named = node.name && fold_label(*node.name) == "message text";
  return static_text ? named : (named || !node.editable);
}

bool is_conversation_composer(const AxNode& node, std::string_view conversation) {
  if (!role_is(node, "AXTextField") && !role_is(node, "AXTextArea")) return false;
  if (!node.editable || node.enabled == kAxDisabled) return false;
  const std::string target = "message to " + std::string(conversation);
  for (auto text : node_label_texts(node))
    if (equals_ignoring_ascii_case(trim_text(text), target)) return true;
  return false;
}

bool is_thread_label(std::string_view label, std::string_view conversation) {
  const auto folded = fold_label(label);
  const auto target = "thread in " + ascii_lower(trim_text(conversation));
  if (folded == target) return true;
  return folded.starts_with(target + " (");
}

bool is_thread_container(const AxNode& candidate, const AxNode& inner, std::string_view conversation) {
  if (!path_is_strict_prefix(candidate.path, inner.path)) return false;
  static constexpr std::string_view kRoles[] = {"AXList", "AXScrollArea", "AXGroup", "AXTable", "AXSheet",
                                                "AXLandmark"};
  if (std::none_of(std::begin(kRoles), std::end(kRoles), [&](auto role) { return role_is(candidate, role); }))
    return false;
  for (auto text : node_label_texts(candidate))
    if (is_thread_label(text, conversation)) return true;
  return false;
}

}  // namespace detect
