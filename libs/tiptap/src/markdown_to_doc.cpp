#include "tiptap/markdown_to_doc.hpp"

#include <buffer/markdown.hpp>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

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

json mark(const char* type) { return json{{"type", type}}; }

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

// Marks of the children of `parent`, in order; links and other nodes are not descended into.
void collect_marks(cmark_node* parent, json& marks) {
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    cmark_node_type type = cmark_node_get_type(child);
    if (type == CMARK_NODE_CODE) {
      marks.push_back(mark("code"));
    } else if (is_strike(child)) {
      marks.push_back(mark("strike"));
      collect_marks(child, marks);
    } else if (type == CMARK_NODE_EMPH) {
      marks.push_back(mark("italic"));
      collect_marks(child, marks);
    } else if (type == CMARK_NODE_STRONG) {
      marks.push_back(mark("bold"));
      collect_marks(child, marks);
    }
  }
}

// Any code mark makes the list exactly one code mark.
json apply_code_rule(json marks) {
  for (const json& each : marks)
    if (each["type"] == "code") return json::array({mark("code")});
  return marks;
}

json text_node(std::string text, json marks) {
  json node{{"type", "text"}, {"text", std::move(text)}};
  if (!marks.empty()) node["marks"] = std::move(marks);
  return node;
}

// A mention tag ("<mention data-id=.. data-type=.. data-label=..>"), or null.
json mention(std::string_view html) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t first = html.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return nullptr;
  html = html.substr(first, html.find_last_not_of(kSpace) - first + 1);
  if (!html.starts_with("<mention ")) return nullptr;
  auto attribute = [html](std::string_view name) {
    std::string needle = std::string(name) + "=\"";
    std::size_t at = html.find(needle);
    if (at == std::string_view::npos) return std::string();
    std::string_view rest = html.substr(at + needle.size());
    return std::string(rest.substr(0, rest.find('"')));
  };
  return json{{"type", "mention-@"},
              {"attrs", {{"id", attribute("data-id")}, {"type", attribute("data-type")}, {"label", attribute("data-label")}}}};
}

json image(cmark_node* node) {
  json attrs{{"src", string_or_empty(cmark_node_get_url(node))}};
  std::string alt;
  append_plain_text(node, alt);
  if (!alt.empty()) attrs["alt"] = std::move(alt);
  if (std::string_view title = string_or_empty(cmark_node_get_title(node)); !title.empty()) attrs["title"] = title;
  return json{{"type", "image"}, {"attrs", std::move(attrs)}};
}

// The editor's inline nodes for the children of a paragraph or heading.
json inline_content(cmark_node* parent) {
  json out = json::array();
  bool after_text = false;
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    cmark_node_type type = cmark_node_get_type(child);
    bool is_text = type == CMARK_NODE_TEXT || type == CMARK_NODE_SOFTBREAK;
    if (is_text) {
      // The parser splits plain text at soft breaks and brackets; it stays one node, a soft break
      // inside it as a line feed.
      std::string_view text = type == CMARK_NODE_TEXT ? literal(child) : std::string_view("\n");
      if (after_text)
        out.back()["text"].get_ref<std::string&>() += text;
      else
        out.push_back(text_node(std::string(text), json::array()));
    } else if (type == CMARK_NODE_LINEBREAK) {
      out.push_back(json{{"type", "hardBreak"}});
    } else if (type == CMARK_NODE_CODE) {
      out.push_back(text_node(std::string(literal(child)), json::array({mark("code")})));
    } else if (type == CMARK_NODE_EMPH || type == CMARK_NODE_STRONG || is_strike(child)) {
      std::string text;
      append_plain_text(child, text);
      json marks = json::array();
      collect_marks(child, marks);
      marks.push_back(mark(type == CMARK_NODE_EMPH ? "italic" : type == CMARK_NODE_STRONG ? "bold" : "strike"));
      out.push_back(text_node(std::move(text), apply_code_rule(std::move(marks))));
    } else if (type == CMARK_NODE_LINK) {
      std::string text;
      append_plain_text(child, text);
      json marks = json::array();
      collect_marks(child, marks);
      json attrs{{"href", string_or_empty(cmark_node_get_url(child))}};
      if (std::string_view title = string_or_empty(cmark_node_get_title(child)); !title.empty()) attrs["title"] = title;
      marks.push_back(json{{"type", "link"}, {"attrs", std::move(attrs)}});
      out.push_back(text_node(std::move(text), apply_code_rule(std::move(marks))));
    } else if (type == CMARK_NODE_IMAGE) {
      out.push_back(image(child));
    } else if (type == CMARK_NODE_HTML_INLINE) {
      if (json found = mention(literal(child)); !found.is_null()) out.push_back(std::move(found));
    }
    after_text = is_text;
  }
  return out;
}

json with_content(json node, json content) {
  if (!content.empty()) node["content"] = std::move(content);
  return node;
}

json block_content(cmark_node* parent);

json list_item_content(cmark_node* item) {
  json content = block_content(item);
  if (content.empty() || content.front()["type"] != "paragraph")
    content.insert(content.begin(), json{{"type", "paragraph"}});
  return content;
}

json list(cmark_node* node) {
  bool has_task = false;
  for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item))
    if (cmark_node_get_type(item) == CMARK_NODE_ITEM && is_task_item(item)) has_task = true;
  json items = json::array();
  for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
    if (cmark_node_get_type(item) != CMARK_NODE_ITEM) continue;
    if (has_task) {
      bool checked = is_task_item(item) && cmark_gfm_extensions_get_tasklist_item_checked(item);
      items.push_back(json{{"type", "taskItem"}, {"attrs", {{"checked", checked}}}, {"content", list_item_content(item)}});
    } else {
      items.push_back(json{{"type", "listItem"}, {"content", list_item_content(item)}});
    }
  }
  if (has_task) return json{{"type", "taskList"}, {"content", std::move(items)}};
  if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
    return json{{"type", "orderedList"}, {"attrs", {{"start", cmark_node_get_list_start(node)}}}, {"content", std::move(items)}};
  return json{{"type", "bulletList"}, {"content", std::move(items)}};
}

json code_block(cmark_node* node) {
  json out{{"type", "codeBlock"}};
  std::string_view info = string_or_empty(cmark_node_get_fence_info(node));
  std::size_t start = info.find_first_not_of(" \t");
  if (start != std::string_view::npos) {
    info.remove_prefix(start);
    out["attrs"] = {{"language", info.substr(0, info.find_first_of(" \t"))}};
  }
  std::string_view code = literal(node);
  if (code.ends_with('\n')) code.remove_suffix(1);
  if (!code.empty()) out["content"] = json::array({text_node(std::string(code), json::array())});
  return out;
}

// The editor's block node for `node`, or null when the editor has none.
json block(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: return with_content(json{{"type", "paragraph"}}, inline_content(node));
    case CMARK_NODE_HEADING:
      return with_content(json{{"type", "heading"}, {"attrs", {{"level", cmark_node_get_heading_level(node)}}}},
                          inline_content(node));
    case CMARK_NODE_THEMATIC_BREAK: return json{{"type", "horizontalRule"}};
    case CMARK_NODE_BLOCK_QUOTE: return json{{"type", "blockquote"}, {"content", block_content(node)}};
    case CMARK_NODE_CODE_BLOCK: return code_block(node);
    case CMARK_NODE_LIST: return list(node);
    case CMARK_NODE_HTML_BLOCK: return mention(literal(node));
    case CMARK_NODE_IMAGE: return image(node);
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
    return json{{"type", "doc"}, {"content", block_content(root->get())}};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(kFailed) + error.what());
  }
}

}  // namespace tiptap
