#include "tiptap/doc_to_markdown.hpp"

#include <buffer/markdown.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tiptap {

namespace {

using nlohmann::json;

const json kNoNodes = json::array();

std::string_view type_of(const json& node) {
  if (!node.is_object()) return {};
  auto found = node.find("type");
  return found != node.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                   : std::string_view();
}

const json& content_of(const json& node) {
  if (!node.is_object()) return kNoNodes;
  auto found = node.find("content");
  return found != node.end() && found->is_array() ? *found : kNoNodes;
}

// The text member `text` of `node`, or null.
const std::string* text_of(const json& node) {
  if (!node.is_object()) return nullptr;
  auto found = node.find("text");
  return found != node.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The member `key` of `node`'s `attrs`, or null.
const json* attr(const json& node, const char* key) {
  if (!node.is_object()) return nullptr;
  auto attrs = node.find("attrs");
  if (attrs == node.end() || !attrs->is_object()) return nullptr;
  auto found = attrs->find(key);
  return found == attrs->end() ? nullptr : &*found;
}

std::string text_attr(const json& node, const char* key) {
  const json* value = attr(node, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_mention(std::string_view type) { return type.size() >= 8 && type.starts_with("mention-"); }

// Backslashes before these are not written (the markdown reads back without them).
bool is_unescaped_punctuation(char c) {
  return std::string_view("!#()*+-.<>[\\]_`{|}").find(c) != std::string_view::npos;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_unescaped_punctuation(text[i + 1])) ++i;
    out += text[i];
  }
  return out;
}

bool starts_entity(std::string_view rest) {
  std::size_t i = 1;
  if (i < rest.size() && rest[i] == '#') ++i;
  std::size_t first = i;
  while (i < rest.size() && std::isalnum(static_cast<unsigned char>(rest[i]))) ++i;
  return i > first && i < rest.size() && rest[i] == ';';
}

// Text outside code: tildes and entity-like ampersands escaped. Backslashes stay as they are (an
// escaped backslash would be unescaped again, as above).
std::string plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '~' || (c == '&' && starts_entity(text.substr(i)))) out += '\\';
    out += c;
  }
  return out;
}

std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string code_span(std::string_view code) {
  std::string fence(longest_backtick_run(code) + 1, '`');
  bool pad = !code.empty() && (code.front() == '`' || code.back() == '`' ||
                               (code.front() == ' ' && code.back() == ' ' &&
                                code.find_first_not_of(' ') != std::string_view::npos));
  std::string space = pad ? " " : "";
  return fence + space + std::string(code) + space + fence;
}

bool has_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon < 2 || colon > 32 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(url[0])))
    return false;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
  return std::none_of(url.begin(), url.end(), [](char c) { return c == '<' || c == '>' || static_cast<unsigned char>(c) <= ' '; });
}

std::string destination(std::string_view url) {
  bool bracketed = std::any_of(url.begin(), url.end(), [](char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || static_cast<unsigned char>(c) <= ' ';
  });
  return unescape(bracketed ? "<" + std::string(url) + ">" : std::string(url));
}

std::string title_part(const json* title) {
  if (!title || !title->is_string()) return {};
  std::string out = " \"";
  for (char c : title->get_ref<const std::string&>()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return unescape(out + "\"");
}

std::string image(const json& node) {
  return "![" + plain_text(text_attr(node, "alt")) + "](" + destination(text_attr(node, "src")) +
         title_part(attr(node, "title")) + ")";
}

std::string mention(const json& node) {
  return unescape("<mention data-id=\"" + text_attr(node, "id") + "\" data-type=\"" + text_attr(node, "type") +
                  "\" data-label=\"" + text_attr(node, "label") + "\"></mention>");
}

// A text node with its marks, the first mark outermost.
std::string marked_text(const json& node, const std::string& text) {
  std::string out = plain_text(text);
  bool wrapped = false;
  auto marks = node.find("marks");
  if (marks == node.end() || !marks->is_array()) return out;
  for (auto mark = marks->rbegin(); mark != marks->rend(); ++mark) {
    std::string_view type = type_of(*mark);
    if (type == "em" || type == "italic") {
      out = "*" + out + "*";
    } else if (type == "strong" || type == "bold") {
      out = "**" + out + "**";
    } else if (type == "strike") {
      out = "~~" + out + "~~";
    } else if (type == "link") {
      std::string href = text_attr(*mark, "href");
      const json* title = attr(*mark, "title");
      bool untitled = !title || !title->is_string();
      if (!wrapped && untitled && (href == text || href == "mailto:" + text) && has_scheme(href))
        out = "<" + text + ">";
      else
        out = "[" + out + "](" + destination(href) + title_part(title) + ")";
    } else if (type == "code" && !wrapped) {
      out = code_span(text);
      continue;
    } else {
      continue;
    }
    wrapped = true;
  }
  return out;
}

std::string inline_content(const json& nodes) {
  std::string out;
  for (const json& node : nodes) {
    std::string_view type = type_of(node);
    if (type == "text") {
      if (const std::string* text = text_of(node)) out += marked_text(node, *text);
    } else if (type == "hardBreak") {
      out += "\\\n";
    } else if (type == "image") {
      out += image(node);
    } else if (is_mention(type)) {
      out += mention(node);
    }
  }
  // A hard break ends no paragraph.
  while (out.ends_with("\\\n")) out.resize(out.size() - 2);
  return out;
}

// `text` with `first` before its first line, `rest` before every later line and `blank` before
// later empty lines.
std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest, std::string_view blank) {
  std::string out(first);
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n') out += i + 1 < text.size() && text[i + 1] != '\n' ? rest : blank;
  }
  return out;
}

std::string code_block(const json& node) {
  std::string code;
  for (const json& child : content_of(node))
    if (const std::string* text = text_of(child)) code += *text;
  // Longer than any run of backticks in the code, so no line of it closes the fence.
  std::string fence(std::max<std::size_t>(3, longest_backtick_run(code) + 1), '`');
  const json* language = attr(node, "language");
  std::string out = fence + (language && language->is_string() ? language->get<std::string>() : "") + "\n";
  // The reader drops the line feed before the closing fence, so one is always written.
  if (!code.empty()) out += code + "\n";
  return out + fence;
}

class Writer {
 public:
  // The blocks of `nodes`, separated by a blank line (in a list item, a bullet list right after the
  // paragraph by a line feed); nodes that write nothing are skipped.
  std::string blocks(const json& nodes, bool in_item) {
    // Nesting deeper than markdown may be read back is not written (and bounds the recursion).
    if (depth_ >= buffer::kMaxMarkdownDepth) return {};
    ++depth_;
    std::string out = blocks_within_depth(nodes, in_item);
    --depth_;
    return out;
  }

 private:
  int depth_ = 0;

  std::string blocks_within_depth(const json& nodes, bool in_item) {
    std::string out;
    char previous_bullet = 0;
    bool after_paragraph = false;
    for (const json& node : nodes) {
      std::string_view type = type_of(node);
      bool is_bullet_list = type == "bulletList" || type == "taskList" || type == "listItem" || type == "taskItem";
      char bullet = is_bullet_list && previous_bullet == '-' ? '*' : '-';
      std::string written = block(node, type, bullet);
      previous_bullet = is_bullet_list && !written.empty() ? bullet : 0;
      if (written.empty()) continue;
      // An item with text may interrupt a paragraph; an empty one would make it a heading.
      bool interrupts = in_item && after_paragraph && is_bullet_list && written.size() > 2 && written[1] == ' ';
      if (!out.empty()) out += interrupts ? "\n" : "\n\n";
      out += written;
      after_paragraph = type == "paragraph";
    }
    return out;
  }

  std::string block(const json& node, std::string_view type, char bullet) {
    if (type == "paragraph") return inline_content(content_of(node));
    if (type == "heading") {
      const json* level = attr(node, "level");
      int depth = level && level->is_number_integer() && level->get<std::int64_t>() >= 0
                      ? static_cast<int>(level->get<std::int64_t>() & 0xff)
                      : 1;
      depth = std::clamp(depth, 1, 6);
      std::string text = inline_content(content_of(node));
      return std::string(depth, '#') + (text.empty() ? "" : " " + text);
    }
    if (type == "bulletList") return list(node, "listItem", bullet, std::nullopt);
    if (type == "taskList") return list(node, "taskItem", bullet, std::nullopt);
    if (type == "orderedList") {
      const json* start = attr(node, "start");
      std::int64_t number = start && start->is_number_integer() && start->get<std::int64_t>() >= 0
                                ? start->get<std::int64_t>() & 0xffffffff
                                : 1;
      return list(node, "listItem", bullet, number);
    }
    if (type == "listItem" || type == "taskItem") return item(node, std::string(1, bullet));
    if (type == "blockquote") {
      std::string inner = blocks(content_of(node), false);
      return inner.empty() ? ">" : prefix_lines(inner, "> ", "> ", ">");
    }
    if (type == "codeBlock") return code_block(node);
    if (type == "horizontalRule") return "***";
    // Inline nodes standing at block level; a text node's marks are ignored there.
    if (type == "text") {
      const std::string* text = text_of(node);
      return text ? plain_text(*text) : "";
    }
    if (type == "hardBreak" || type == "image" || is_mention(type)) return inline_content(json::array({node}));
    return {};
  }

  std::string list(const json& node, std::string_view item_type, char bullet, std::optional<std::int64_t> number) {
    std::string out;
    for (const json& child : content_of(node)) {
      if (type_of(child) != item_type) continue;
      if (!out.empty()) out += '\n';
      out += item(child, number ? std::to_string((*number)++) + "." : std::string(1, bullet));
    }
    return out;
  }

  // A list item: its marker (and checkbox), its content indented by the marker's width plus one.
  std::string item(const json& node, const std::string& marker) {
    std::string body = blocks(content_of(node), true);
    std::string indent(marker.size() + 1, ' ');
    const json* checked = type_of(node) == "taskItem" ? attr(node, "checked") : nullptr;
    if (!checked || !checked->is_boolean()) return body.empty() ? marker : prefix_lines(body, marker + " ", indent, "");
    // A checkbox is followed by a space, and by the item's text only when the item starts with a
    // paragraph (anything else after it would be read as text).
    std::string head = marker + (checked->get<bool>() ? " [x] " : " [ ] ");
    const json& content = content_of(node);
    bool starts_with_text = !content.empty() && type_of(content.front()) == "paragraph" && !content_of(content.front()).empty();
    if (body.empty() || starts_with_text) return prefix_lines(body, head, indent, "");
    return prefix_lines(body, head + "\n" + indent, indent, "");
  }
};

}  // namespace

std::expected<std::string, std::string> editor_doc_to_markdown(const nlohmann::json& doc) {
  try {
    std::string out = Writer().blocks(content_of(doc), false);
    if (!out.empty()) out += '\n';
    return out;
  } catch (const std::exception& error) {
    return std::unexpected(std::string("failed to write markdown: ") + error.what());
  }
}

}  // namespace tiptap
