#include "detect/meeting_ax/tree.hpp"

#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/parsing.hpp"
#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>

#include <algorithm>

namespace detect {

NodeRefs strict_descendants(const std::vector<AxNode>& nodes, const AxNode& node) {
  NodeRefs out;
  for (const auto& other : nodes)
    if (path_is_strict_prefix(node.path, other.path)) out.push_back(&other);
  return out;
}

NodeRefs subtree_nodes(const std::vector<AxNode>& nodes, const NodePath& path) {
  NodeRefs out;
  for (const auto& node : nodes)
    if (path_starts_with(node.path, path)) out.push_back(&node);
  return out;
}

NodePath common_path_prefix(const NodePath& a, const NodePath& b) {
  NodePath out;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) out.push_back(a[i]);
  return out;
}

std::vector<NodePath> chat_history_list_paths(const std::vector<AxNode>& nodes) {
  std::vector<NodePath> out;
  for (const auto& node : nodes)
    if (is_chat_history_list(node)) out.push_back(node.path);
  return out;
}

std::vector<const NodePath*> pin_button_paths(const std::vector<AxNode>& nodes, const NodePath& path) {
  std::vector<const NodePath*> out;
  for (const auto& node : nodes)
    if (is_pin_message_button(path, node)) out.push_back(&node.path);
  return out;
}

void drop_enclosing_drafts(std::vector<MessageDraft>& drafts, const std::vector<NodePath>& paths) {
  // In lexicographic order a path's extensions follow it (after its equals), so one look past the
  // equals tells whether the path is a strict prefix of any given path.
  std::vector<const NodePath*> sorted;
  sorted.reserve(paths.size());
  for (const auto& path : paths) sorted.push_back(&path);
  std::sort(sorted.begin(), sorted.end(), [](const NodePath* a, const NodePath* b) { return *a < *b; });
  auto encloses_one = [&](const NodePath& path) {
    auto next = std::upper_bound(sorted.begin(), sorted.end(), path,
                                 [](const NodePath& p, const NodePath* q) { return p < *q; });
    return next != sorted.end() && path_is_strict_prefix(path, **next);
  };
  std::erase_if(drafts, [&](const MessageDraft& draft) { return encloses_one(draft.node->path); });
}

std::vector<std::string_view> non_empty_label_texts(const AxNode& node) {
  std::vector<std::string_view> out;
  for (auto text : node_label_texts(node)) {
    auto trimmed = trim_text(text);
    if (!trimmed.empty()) out.push_back(trimmed);
  }
  return out;
}

std::optional<std::string> node_text(const AxNode& node) {
  for (const auto* text : {&node.value, &node.name, &node.help}) {
    if (!*text) continue;
    auto normalized = normalize_message_text(**text);
    if (!normalized.empty() && !is_chat_chrome(normalized)) return normalized;
  }
  return std::nullopt;
}

std::optional<std::string> message_fragment_text(const AxNode& node) {
  if (role_is(node, "AXLink")) {
    for (const auto* text : {&node.name, &node.help, &node.value}) {
      if (!*text) continue;
      auto normalized = normalize_message_text(**text);
      if (normalized.starts_with("http://") || normalized.starts_with("https://")) return normalized;
    }
    return std::nullopt;
  }
  auto text = node_message_text(node);
  if (!text) return std::nullopt;
  const auto lower = ascii_lower(*text);
  if (lower == "pin message" || lower == "hover over a message to pin it") return std::nullopt;
  return text;
}

namespace {

// Calls `piece` with each piece of the text between the code points `is_separator` accepts.
template <class IsSeparator, class Piece>
void for_each_piece(std::string_view text, IsSeparator is_separator, Piece piece) {
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto sequence = base::decode_utf8(text.substr(at));
    if (sequence.valid && is_separator(sequence.code_point)) {
      piece(text.substr(start, at - start));
      start = at + sequence.length;
    }
    at += sequence.length;
  }
  piece(text.substr(start));
}

}  // namespace

std::vector<std::string_view> split_lines_trimmed(std::string_view text, char32_t separator) {
  std::vector<std::string_view> out;
  if (separator < 0x80) {
    // An ASCII byte never occurs inside another code point's sequence: a byte search finds it.
    const char byte = static_cast<char>(separator);
    std::size_t start = 0;
    while (true) {
      const auto at = text.find(byte, start);
      auto trimmed = trim_text(text.substr(start, at == std::string_view::npos ? at : at - start));
      if (!trimmed.empty()) out.push_back(trimmed);
      if (at == std::string_view::npos) return out;
      start = at + 1;
    }
  }
  for_each_piece(
      text, [&](char32_t c) { return c == separator; },
      [&](std::string_view piece) {
        auto trimmed = trim_text(piece);
        if (!trimmed.empty()) out.push_back(trimmed);
      });
  return out;
}

std::vector<std::string> split_lines_trimmed_copies(std::string_view text, char32_t separator) {
  auto views = split_lines_trimmed(text, separator);
  return {views.begin(), views.end()};
}

std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    out.push_back(trim_text(text.substr(start, at - start)));
    start = at + separator.size();
  }
  out.push_back(trim_text(text.substr(start)));
  return out;
}

std::vector<std::string> extract_links(std::string_view text) {
  std::vector<std::string> out;
  for_each_piece(text, base::is_unicode_white_space, [&](std::string_view word) {
    constexpr std::string_view kPunctuation = "\"'(),.<>[]";
    const auto first = word.find_first_not_of(kPunctuation);
    if (first == std::string_view::npos) return;
    word = word.substr(first, word.find_last_not_of(kPunctuation) - first + 1);
    if ((word.size() >= 7 && word.starts_with("http://")) || (word.size() >= 8 && word.starts_with("https://")))
      out.emplace_back(word);
  });
  return out;
}

}  // namespace detect
