#include "buffer/markdown.hpp"

#include "html_sanitizer.hpp"
#include "mentions.hpp"
#include "rule_lines.hpp"
#include "tree_passes.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace buffer {

namespace {

using Parser = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using Node = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

std::string take_c_string(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

Node parse(cmark_parser* parser, std::string_view text) {
  cmark_parser_feed(parser, text.data(), text.size());
  return Node(cmark_parser_finish(parser), cmark_node_free);
}

// How deep the tree nests, counted without recursion; stops counting past `limit`.
int nesting_depth(cmark_node* root, int limit) {
  int depth = 0;
  int deepest = 0;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
  for (auto event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter.get())) {
    if (event == CMARK_EVENT_ENTER) {
      if (cmark_node_first_child(cmark_iter_get_node(iter.get())) == nullptr) continue;  // a leaf: no exit event
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (event == CMARK_EVENT_EXIT) {
      --depth;
    }
  }
  return deepest;
}

// The house-style markdown of `text` (steps before the HTML).
std::expected<std::string, Error> house_style_markdown(std::string_view text) {
  Parser parser(cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
  if (!parser) return std::unexpected(Error{Error::Kind::ParseMarkdown, "parser not created"});
  auto parsed = parse_within_limits(parser.get(), strip_rule_lines(text));
  if (!parsed) return std::unexpected(parsed.error());
  MarkdownTree root = std::move(*parsed);

  replace_thematic_breaks(root.get());
  drop_heading_before_heading(root.get());
  flatten_heading_levels(root.get());
  unorder_lists(root.get());
  space_out_headings(root.get());

  char* written = cmark_render_commonmark(root.get(), CMARK_OPT_DEFAULT, 0);
  if (!written) return std::unexpected(Error{Error::Kind::RenderMarkdown, "commonmark renderer failed"});
  return take_c_string(written);
}

// Reference HTML with bare web addresses and e-mail addresses linked; raw HTML is kept here and
// filtered by the sanitiser.
std::expected<std::string, Error> render_html(std::string_view markdown) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  Parser parser(cmark_parser_new(CMARK_OPT_UNSAFE), cmark_parser_free);
  cmark_syntax_extension* autolink = cmark_find_syntax_extension("autolink");
  if (!parser || !autolink) return std::unexpected(Error{Error::Kind::RenderHtml, "autolink extension missing"});
  cmark_parser_attach_syntax_extension(parser.get(), autolink);
  Node root = parse(parser.get(), markdown);
  if (!root) return std::unexpected(Error{Error::Kind::RenderHtml, "no document"});
  char* html = cmark_render_html(root.get(), CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return std::unexpected(Error{Error::Kind::RenderHtml, "html renderer failed"});
  return take_c_string(html);
}

}  // namespace

std::string Error::to_string() const {
  switch (kind) {
    case Kind::ParseMarkdown: return "failed to parse markdown";
    case Kind::RenderMarkdown: return "failed to render markdown";
    case Kind::RenderHtml: return "failed to render html";
    case Kind::ParseHtml: return "failed to parse html";
    case Kind::TooLarge:
      return "markdown is too large: " + detail + " bytes, at most " + std::to_string(kMaxMarkdownBytes);
    case Kind::TooDeep: return "markdown is nested too deeply: more than " + std::to_string(kMaxMarkdownDepth) + " levels";
  }
  return "failed to render html";
}

std::expected<MarkdownTree, Error> parse_within_limits(cmark_parser* parser, std::string_view text) {
  if (text.size() > kMaxMarkdownBytes) return std::unexpected(Error{Error::Kind::TooLarge, std::to_string(text.size())});
  cmark_parser_feed(parser, text.data(), text.size());
  MarkdownTree root(cmark_parser_finish(parser), cmark_node_free);
  if (!root) return std::unexpected(Error{Error::Kind::ParseMarkdown, "no document"});
  // The document node counts as a level.
  if (nesting_depth(root.get(), kMaxMarkdownDepth + 1) > kMaxMarkdownDepth + 1)
    return std::unexpected(Error{Error::Kind::TooDeep, ""});
  return root;
}

std::expected<std::string, Error> opinionated_md_to_html(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() > kMaxMarkdownBytes) return std::unexpected(Error{Error::Kind::TooLarge, std::to_string(text.size())});
  auto markdown = house_style_markdown(text);
  if (!markdown) return std::unexpected(markdown.error());
  auto mentioned = extract_mentions(*markdown);
  auto html = render_html(mentioned.text);
  if (!html) return std::unexpected(html.error());
  auto clean = sanitize_html(*html, mentioned.mentions);
  if (!clean) return std::unexpected(Error{Error::Kind::ParseHtml, "gumbo gave no document"});
  return std::move(*clean);
}

}  // namespace buffer
