#include "tiptap/markdown_to_doc.hpp"

#include <buffer/markdown.hpp>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace tiptap {

namespace {

using nlohmann::json;
using Parser = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;

constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string_view(text) : std::string_view();
}

std::string_view string_or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Strikethrough is the extension's own node type.
bool is_strike(cmark_node* node) {
  static cmark_syntax_extension* const strikethrough = cmark_find_syntax_extension("strikethrough");
  return strikethrough != nullptr && cmark_node_get_syntax_extension(node) == strikethrough &&
         (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
}

bool is_task_item(cmark_node* item) {
  // The tasklist extension claims the items that have a checkbox.
  static cmark_syntax_extension* const tasklist = cmark_find_syntax_extension("tasklist");
  return tasklist != nullptr && cmark_node_get_syntax_extension(item) == tasklist;
}

// Nodes are built member by member, in place: an initializer list would copy every value in it.
json node(std::string_view type) {
  json out(json::value_t::object);
  out.emplace("type", type);
  return out;
}

json node(std::string_view type, json attrs) {
  json out = node(type);
  out.emplace("attrs", std::move(attrs));
  return out;
}

// A node with `content` and, unless null, `attrs`.
json node(std::string_view type, json attrs, json content) {
  json out = attrs.is_null() ? node(type) : node(type, std::move(attrs));
  out.emplace("content", std::move(content));
  return out;
}

// Attributes of one member; more are added with emplace.
json attrs_with(const char* name, json value) {
  json out(json::value_t::object);
  out.emplace(name, std::move(value));
  return out;
}

// The text of text and inline-code nodes below `node`, through emphasis, strong, strikethrough and links.
void append_plain_text(cmark_node* parent, std::string& out) {
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE: out += literal(child); break;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
      case CMARK_NODE_LINK: append_plain_text(child, out); break;
      default:
        if (is_strike(child)) append_plain_text(child, out);
        break;
    }
  }
}

using MarkTypes = std::vector<std::string_view>;

// Marks of the children of `parent`, in order; links and other nodes are not descended into.
void collect_marks(cmark_node* parent, MarkTypes& marks) {
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    cmark_node_type type = cmark_node_get_type(child);
    if (type == CMARK_NODE_CODE) {
      marks.push_back("code");
    } else if (is_strike(child)) {
      marks.push_back("strike");
      collect_marks(child, marks);
    } else if (type == CMARK_NODE_EMPH) {
      marks.push_back("italic");
      collect_marks(child, marks);
    } else if (type == CMARK_NODE_STRONG) {
      marks.push_back("bold");
      collect_marks(child, marks);
    }
  }
}

// The marks of `types` and then `link` (unless null); any code mark makes them exactly one code mark.
json marks_of(const MarkTypes& types, json link) {
  json out = json::array();
  if (std::ranges::find(types, "code") != types.end()) {
    out.push_back(node("code"));
    return out;
  }
  for (std::string_view type : types) out.push_back(node(type));
  if (!link.is_null()) out.push_back(std::move(link));
  return out;
}

json text_node(std::string text, json marks = nullptr) {
  json out = node("text");
  out.emplace("text", std::move(text));
  if (!marks.empty()) out.emplace("marks", std::move(marks));
  return out;
}

// A text node with the marks of the children of `parent` (through links to their text), then its own.
json marked_text_node(cmark_node* parent, std::string_view own_mark, json link) {
  std::string text;
  append_plain_text(parent, text);
  MarkTypes types;
  collect_marks(parent, types);
  if (!own_mark.empty()) types.push_back(own_mark);
  return text_node(std::move(text), marks_of(types, std::move(link)));
}

// A mention tag ("<mention data-id=.. data-type=.. data-label=..>"), or null.
json mention(std::string_view html) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t first = html.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return nullptr;
  html = html.substr(first, html.find_last_not_of(kSpace) - first + 1);
  if (!html.starts_with("<mention ")) return nullptr;
  auto attribute_value = [html](std::string_view name) {
    std::string needle = std::string(name) + "=\"";
    std::size_t at = html.find(needle);
    if (at == std::string_view::npos) return std::string();
    std::string_view rest = html.substr(at + needle.size());
    return std::string(rest.substr(0, rest.find('"')));
  };
  json attrs = attrs_with("id", attribute_value("data-id"));
  attrs.emplace("type", attribute_value("data-type"));
  attrs.emplace("label", attribute_value("data-label"));
  return node("mention-@", std::move(attrs));
}

json image(cmark_node* from) {
  json attrs = attrs_with("src", string_or_empty(cmark_node_get_url(from)));
  std::string alt;
  append_plain_text(from, alt);
  if (!alt.empty()) attrs.emplace("alt", std::move(alt));
  if (std::string_view title = string_or_empty(cmark_node_get_title(from)); !title.empty()) attrs.emplace("title", title);
  return node("image", std::move(attrs));
}

json link_mark(cmark_node* link) {
  json attrs = attrs_with("href", string_or_empty(cmark_node_get_url(link)));
  if (std::string_view title = string_or_empty(cmark_node_get_title(link)); !title.empty()) attrs.emplace("title", title);
  return node("link", std::move(attrs));
}

// The editor's inline node for `child` (plain text and soft breaks aside), or null when it has none.
json inline_node(cmark_node* child) {
  cmark_node_type type = cmark_node_get_type(child);
  switch (type) {
    case CMARK_NODE_LINEBREAK: return node("hardBreak");
    case CMARK_NODE_CODE: return text_node(std::string(literal(child)), marks_of({"code"}, nullptr));
    case CMARK_NODE_EMPH: return marked_text_node(child, "italic", nullptr);
    case CMARK_NODE_STRONG: return marked_text_node(child, "bold", nullptr);
    case CMARK_NODE_LINK: return marked_text_node(child, {}, link_mark(child));
    case CMARK_NODE_IMAGE: return image(child);
    case CMARK_NODE_HTML_INLINE: return mention(literal(child));
    default: return is_strike(child) ? marked_text_node(child, "strike", nullptr) : nullptr;
  }
}

// The editor's inline nodes for the children of a paragraph or heading.
json inline_content(cmark_node* parent) {
  json out = json::array();
  std::string text;
  bool in_text = false;
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    cmark_node_type type = cmark_node_get_type(child);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_SOFTBREAK) {
      // The parser splits plain text at soft breaks and brackets; it stays one node, a soft break
      // inside it as a line feed.
      text += type == CMARK_NODE_TEXT ? literal(child) : std::string_view("\n");
      in_text = true;
      continue;
    }
    if (in_text) out.push_back(text_node(std::exchange(text, std::string())));
    in_text = false;
    if (json converted = inline_node(child); !converted.is_null()) out.push_back(std::move(converted));
  }
  if (in_text) out.push_back(text_node(std::move(text)));
  return out;
}

json with_content(json node, json content) {
  if (!content.empty()) node.emplace("content", std::move(content));
  return node;
}

bool is_paragraph(const json& node) { return node.find("type")->get_ref<const std::string&>() == "paragraph"; }

json block_content(cmark_node* parent);

json list_item_content(cmark_node* item) {
  json content = block_content(item);
  if (content.empty() || !is_paragraph(content.front())) content.insert(content.begin(), node("paragraph"));
  return content;
}

json list(cmark_node* from) {
  bool has_task = false;
  for (cmark_node* item = cmark_node_first_child(from); item; item = cmark_node_next(item))
    if (cmark_node_get_type(item) == CMARK_NODE_ITEM && is_task_item(item)) has_task = true;
  json items = json::array();
  for (cmark_node* item = cmark_node_first_child(from); item; item = cmark_node_next(item)) {
    if (cmark_node_get_type(item) != CMARK_NODE_ITEM) continue;
    if (has_task) {
      bool checked = is_task_item(item) && cmark_gfm_extensions_get_tasklist_item_checked(item);
      items.push_back(node("taskItem", attrs_with("checked", checked), list_item_content(item)));
    } else {
      items.push_back(node("listItem", nullptr, list_item_content(item)));
    }
  }
  if (has_task) return node("taskList", nullptr, std::move(items));
  if (cmark_node_get_list_type(from) == CMARK_ORDERED_LIST)
    return node("orderedList", attrs_with("start", cmark_node_get_list_start(from)), std::move(items));
  return node("bulletList", nullptr, std::move(items));
}

json code_block(cmark_node* from) {
  json out = node("codeBlock");
  std::string_view info = string_or_empty(cmark_node_get_fence_info(from));
  std::size_t start = info.find_first_not_of(" \t");
  if (start != std::string_view::npos) {
    info.remove_prefix(start);
    out.emplace("attrs", attrs_with("language", info.substr(0, info.find_first_of(" \t"))));
  }
  std::string_view code = literal(from);
  if (code.ends_with('\n')) code.remove_suffix(1);
  if (!code.empty()) {
    json content = json::array();
    content.push_back(text_node(std::string(code)));
    out.emplace("content", std::move(content));
  }
  return out;
}

// The editor's block node for `from`, or null when the editor has none.
json block(cmark_node* from) {
  switch (cmark_node_get_type(from)) {
    case CMARK_NODE_PARAGRAPH: return with_content(node("paragraph"), inline_content(from));
    case CMARK_NODE_HEADING:
      return with_content(node("heading", attrs_with("level", cmark_node_get_heading_level(from))), inline_content(from));
    case CMARK_NODE_THEMATIC_BREAK: return node("horizontalRule");
    case CMARK_NODE_BLOCK_QUOTE: return node("blockquote", nullptr, block_content(from));
    case CMARK_NODE_CODE_BLOCK: return code_block(from);
    case CMARK_NODE_LIST: return list(from);
    case CMARK_NODE_HTML_BLOCK: return mention(literal(from));
    case CMARK_NODE_IMAGE: return image(from);
    default: return nullptr;
  }
}

json block_content(cmark_node* parent) {
  json out = json::array();
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
    if (json converted = block(child); !converted.is_null()) out.push_back(std::move(converted));
  return out;
}

Parser gfm_parser() {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  Parser parser(cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES), cmark_parser_free);
  if (!parser) return parser;
  for (const char* name : kExtensions) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (!extension) return Parser(nullptr, cmark_parser_free);
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  return parser;
}

}  // namespace

std::expected<nlohmann::json, std::string> markdown_to_editor_doc(std::string_view markdown) {
  constexpr std::string_view kFailed = "Failed to parse markdown: ";
  try {
    Parser parser = gfm_parser();
    if (!parser) return std::unexpected(std::string(kFailed) + "the parser's extensions are missing");
    auto root = buffer::parse_within_limits(parser.get(), markdown);
    if (!root) return std::unexpected(std::string(kFailed) + root.error().to_string());
    return node("doc", nullptr, block_content(root->get()));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(kFailed) + error.what());
  }
}

}  // namespace tiptap
