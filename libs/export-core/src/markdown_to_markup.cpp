#include "export-core/markup.hpp"

#include "commonmark.hpp"

#include <base/utf8.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace export_core {

namespace {

std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string_view(text) : std::string_view();
}

// `text` as a string literal of the markup: nothing inside can end it.
void append_string_literal(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Only web and mail links become links; any other destination (a script, a file, a relative path) is
// written as the link's text alone.
bool is_linkable(std::string_view url) {
  return ascii_iequals_prefix(url, "http:") || ascii_iequals_prefix(url, "https:") ||
         ascii_iequals_prefix(url, "mailto:");
}

// A paragraph directly inside an item of a tight list is not a block of its own.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

// An open list: unordered, or ordered with the number its next item gets.
struct OpenList {
  bool ordered = false;
  std::uint64_t next = 0;
};

class Translator {
 public:
  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        out_.append(static_cast<std::size_t>(cmark_node_get_heading_level(node)), '=');
        out_ += ' ';
        break;
      case CMARK_NODE_BLOCK_QUOTE: out_ += "#quote(block: true)[\n"; break;
      case CMARK_NODE_LIST:
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          lists_.push_back({true, static_cast<std::uint64_t>(cmark_node_get_list_start(node))});
        } else {
          lists_.push_back({false, 0});
        }
        break;
      case CMARK_NODE_ITEM: start_item(); break;
      case CMARK_NODE_EMPH: out_ += '_'; break;
      case CMARK_NODE_STRONG: out_ += '*'; break;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(node);
        const std::string_view destination = url ? std::string_view(url) : std::string_view();
        const bool linked = is_linkable(destination);
        links_.push_back(linked);
        if (linked) {
          out_ += "#link(";
          append_string_literal(out_, destination);
          out_ += ")[";
        }
        break;
      }
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE_BLOCK: out_ += escape_markup(literal(node)); break;
      case CMARK_NODE_CODE:
        out_ += "#raw(";
        append_string_literal(out_, literal(node));
        // The semicolon ends the call: a "(" or ".name" right after the span would continue it.
        out_ += ");";
        break;
      case CMARK_NODE_SOFTBREAK: out_ += '\n'; break;
      case CMARK_NODE_LINEBREAK: out_ += "\\\n"; break;
      default: break;  // HTML, thematic breaks, images (their text follows), the document
    }
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!in_tight_item(node)) out_ += "\n\n";
        break;
      case CMARK_NODE_HEADING: out_ += "\n\n"; break;
      case CMARK_NODE_BLOCK_QUOTE: out_ += "]\n\n"; break;
      case CMARK_NODE_LIST:
        if (!lists_.empty()) lists_.pop_back();
        break;
      case CMARK_NODE_ITEM: out_ += '\n'; break;
      case CMARK_NODE_EMPH: out_ += '_'; break;
      case CMARK_NODE_STRONG: out_ += '*'; break;
      case CMARK_NODE_LINK:
        if (!links_.empty() && links_.back()) out_ += "];";  // ";" as after a code span
        if (!links_.empty()) links_.pop_back();
        break;
      default: break;
    }
  }

  std::string finish() && {
    const std::string_view kept = base::trim_unicode_white_space(out_);
    out_.resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() + kept.size() - out_.data()));
    return std::move(out_);
  }

 private:
  void start_item() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    if (lists_.size() > 1) out_.append(2 * (lists_.size() - 1), ' ');
    if (!lists_.empty() && lists_.back().ordered) {
      out_ += std::to_string(lists_.back().next++);
      out_ += ". ";
    } else {
      out_ += "- ";
    }
  }

  std::string out_;
  std::vector<OpenList> lists_;
  std::vector<bool> links_;  // per open link: written as a link
};

}  // namespace

std::string markdown_to_markup(std::string_view markdown) {
  const auto document = detail::parse_commonmark(markdown);
  Translator translator;
  const auto iter = detail::iterate(document);
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    // Leaf nodes come once, as an enter event.
    if (event == CMARK_EVENT_ENTER) translator.enter(node);
    else if (event == CMARK_EVENT_EXIT) translator.exit(node);
  }
  return std::move(translator).finish();
}

}  // namespace export_core
