#include "template-app-legacy/url.hpp"

#include <gumbo.h>

#include <string>

namespace template_app_legacy {
namespace {

class Writer {
 public:
  std::string finish() {
    // at most one empty line between blocks, none at the ends
    std::string out;
    std::size_t newlines = 0;
    for (char c : text_) {
      if (c == '\n') {
        ++newlines;
        continue;
      }
      if (!out.empty() && newlines > 0) out.append(std::min<std::size_t>(newlines, 2), '\n');
      newlines = 0;
      out += c;
    }
    return out;
  }

  void node(const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      inline_text(n->v.text.text);
      return;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) return;
    if (n->type == GUMBO_NODE_DOCUMENT) {
      children(n);
      return;
    }
    const GumboElement& e = n->v.element;
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
        return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        block();
        text_.append(static_cast<std::size_t>(e.tag - GUMBO_TAG_H1 + 1), '#');
        text_ += ' ';
        children(n);
        block();
        return;
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TR:
        block();
        children(n);
        block();
        return;
      case GUMBO_TAG_BR:
        text_ += "  \n" + prefix_;
        return;
      case GUMBO_TAG_HR:
        block();
        text_ += "---";
        block();
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        wrap(n, "**");
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        wrap(n, "_");
        return;
      case GUMBO_TAG_CODE:
        if (in_pre_) children(n);
        else wrap(n, "`");
        return;
      case GUMBO_TAG_PRE: {
        block();
        text_ += "```\n";
        in_pre_ = true;
        children(n);
        in_pre_ = false;
        if (!text_.empty() && text_.back() != '\n') text_ += '\n';
        text_ += "```";
        block();
        return;
      }
      case GUMBO_TAG_A: {
        const GumboAttribute* href = gumbo_get_attribute(&e.attributes, "href");
        text_ += '[';
        children(n);
        text_ += "](";
        text_ += href ? href->value : "";
        text_ += ')';
        return;
      }
      case GUMBO_TAG_IMG: {
        const GumboAttribute* alt = gumbo_get_attribute(&e.attributes, "alt");
        const GumboAttribute* src = gumbo_get_attribute(&e.attributes, "src");
        text_ += "![";
        text_ += alt ? alt->value : "";
        text_ += "](";
        text_ += src ? src->value : "";
        text_ += ')';
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        block();
        int number = 0;
        for (unsigned i = 0; i < e.children.length; ++i) {
          auto* item = static_cast<const GumboNode*>(e.children.data[i]);
          if (item->type != GUMBO_NODE_ELEMENT || item->v.element.tag != GUMBO_TAG_LI) continue;
          if (!text_.empty() && text_.back() != '\n') text_ += '\n' + prefix_;
          text_ += e.tag == GUMBO_TAG_OL ? std::to_string(++number) + ". " : "- ";
          std::string saved = prefix_;
          prefix_ += "  ";
          children(item);
          prefix_ = saved;
        }
        block();
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE: {
        block();
        std::string saved = prefix_;
        prefix_ += "> ";
        text_ += "> ";
        children(n);
        prefix_ = saved;
        block();
        return;
      }
      default:
        children(n);
    }
  }

 private:
  void children(const GumboNode* n) {
    const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) node(static_cast<const GumboNode*>(kids.data[i]));
  }
  void wrap(const GumboNode* n, const char* mark) {
    text_ += mark;
    children(n);
    text_ += mark;
  }
  void block() {
    if (!text_.empty()) text_ += "\n\n" + prefix_;
  }
  void inline_text(std::string_view t) {
    if (in_pre_) {
      text_ += t;
      return;
    }
    // white space collapses to single spaces, as a browser shows it
    for (char c : t) {
      bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
      if (space) {
        if (!text_.empty() && text_.back() != ' ' && text_.back() != '\n') text_ += ' ';
      } else {
        text_ += c;
      }
    }
  }

  std::string text_;
  std::string prefix_;
  bool in_pre_ = false;
};

}  // namespace

std::string html_to_markdown(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  Writer writer;
  writer.node(output->document);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return writer.finish();
}

}  // namespace template_app_legacy
