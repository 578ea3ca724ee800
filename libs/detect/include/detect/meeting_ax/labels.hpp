#pragma once
// Label vocabularies and role tests over snapshot nodes: which node names a platform's chat panel,
// a pin button, a chat history list, a message body, a conversation's composer or its thread view.
// Labels are compared folded (`fold_label`); roles exactly.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace detect {

// A node's label texts: name, description, help and value, each when present; the value is left
// out for an editable node and for (secure) text fields and text areas, so typed text is no label.
class LabelTexts {
 public:
  explicit LabelTexts(const AxNode& node);
  const std::string_view* begin() const { return texts_.data(); }
  const std::string_view* end() const { return texts_.data() + size_; }
  std::size_t size() const { return size_; }

 private:
  std::array<std::string_view, 4> texts_{};
  std::size_t size_ = 0;
};
inline LabelTexts node_label_texts(const AxNode& node) { return LabelTexts(node); }

bool role_is(const AxNode& node, std::string_view role);
// Whether one of the node's label texts folds to exactly `folded`.
bool has_folded_label(const AxNode& node, std::string_view folded);

// One of the texts (absent ones skipped) names the platform's chat panel.
bool is_chat_panel_label(MeetingPlatform platform, std::initializer_list<const std::optional<std::string>*> texts);
bool is_chat_panel_label(MeetingPlatform platform, const LabelTexts& texts);

bool is_pin_message_button(const NodePath& path, const AxNode& node);
bool is_chat_history_list(const AxNode& node);
bool is_message_text_node(const AxNode& node);
bool is_conversation_composer(const AxNode& node, std::string_view conversation);
bool is_thread_label(std::string_view label, std::string_view conversation);
bool is_thread_container(const AxNode& candidate, const AxNode& inner, std::string_view conversation);

}  // namespace detect
