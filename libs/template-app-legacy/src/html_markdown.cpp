#include "template-app-legacy/url.hpp"

#include <gumbo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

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

  // Walks the tree with a stack of its own rather than recursing.
  void write(const GumboNode* root) {
    visit(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const GumboVector& kids = children_of(top.node);
      if (top.next < kids.length) {
        const auto* child = static_cast<const GumboNode*>(kids.data[top.next++]);
        if (top.exit == Exit::list) {
          if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_LI) start_item(top, child);
        } else {
          visit(child);
        }
        continue;
      }
      Frame done = std::move(stack_.back());
      stack_.pop_back();
      finish(done);
    }
  }

 private:
  enum class Exit { none, block, wrap, pre, link, list, item, quote };
  struct Frame {
    const GumboNode* node = nullptr;
    unsigned next = 0;  // the next child to visit
    Exit exit = Exit::none;
    std::string closing;  // wrap: the mark; link: the target
    std::string saved_prefix;
    int number = 0;  // list: items so far
    bool ordered = false;
  };

  static const GumboVector& children_of(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
  }
  void push(const GumboNode* n, Exit exit, std::string closing = {}) {
    Frame f;
    f.node = n;
    f.exit = exit;
    f.closing = std::move(closing);
    stack_.push_back(std::move(f));
  }

  // Writes what comes before an element's children, and pushes the element when its children follow.
  void visit(const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      inline_text(n->v.text.text);
      return;
    }
    if (n->type == GUMBO_NODE_DOCUMENT) {
      push(n, Exit::none);
      return;
    }
    if (n->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& e = n->v.element;
    switch (e.tag) {
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
        return;
      default:
        break;
    }
    switch (e.tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        block();
        text_.append(static_cast<std::size_t>(e.tag - GUMBO_TAG_H1 + 1), '#');
        text_ += ' ';
        push(n, Exit::block);
        return;
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TR:
        block();
        push(n, Exit::block);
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
        if (in_pre_) push(n, Exit::none);
        else wrap(n, "`");
        return;
      case GUMBO_TAG_PRE:
        block();
        text_ += "```\n";
        in_pre_ = true;
        push(n, Exit::pre);
        return;
      case GUMBO_TAG_A: {
        const GumboAttribute* href = gumbo_get_attribute(&e.attributes, "href");
        text_ += '[';
        push(n, Exit::link, href ? href->value : "");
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
      case GUMBO_TAG_OL:
        block();
        push(n, Exit::list);
        stack_.back().ordered = e.tag == GUMBO_TAG_OL;
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        block();
        push(n, Exit::quote);
        stack_.back().saved_prefix = prefix_;
        prefix_ += "> ";
        text_ += "> ";
        return;
      default:
        push(n, Exit::none);
    }
  }

  // A list item: its marker, then its children one indentation further in.
  void start_item(Frame& list, const GumboNode* item) {
    if (!text_.empty() && text_.back() != '\n') text_ += '\n' + prefix_;
    text_ += list.ordered ? std::to_string(++list.number) + ". " : "- ";
    std::string saved = prefix_;
    prefix_ += "  ";
    push(item, Exit::item);  // `list` is not used after this
    stack_.back().saved_prefix = std::move(saved);
  }

  // Writes what comes after an element's children.
  void finish(Frame& f) {
    switch (f.exit) {
      case Exit::none: return;
      case Exit::block:
      case Exit::list: block(); return;
      case Exit::wrap: text_ += f.closing; return;
      case Exit::pre:
        in_pre_ = false;
        if (!text_.empty() && text_.back() != '\n') text_ += '\n';
        text_ += "```";
        block();
        return;
      case Exit::link:
        text_ += "](";
        text_ += f.closing;
        text_ += ')';
        return;
      case Exit::item: prefix_ = std::move(f.saved_prefix); return;
      case Exit::quote:
        prefix_ = std::move(f.saved_prefix);
        block();
        return;
    }
  }

  void wrap(const GumboNode* n, const char* mark) {
    text_ += mark;
    push(n, Exit::wrap, mark);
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

  std::vector<Frame> stack_;
  std::string text_;
  std::string prefix_;
  bool in_pre_ = false;
};

// gumbo frees its tree recursively, which a deep enough page turns into a stack overflow: every block it
// allocates is tracked instead, and what is left after the walk is freed here in one pass.
class TrackedAllocations {
 public:
  ~TrackedAllocations() {
    for (void* p : live_) std::free(p);
  }
  static void* allocate(void* self, std::size_t size) {
    void* p = std::malloc(size);
    if (p) static_cast<TrackedAllocations*>(self)->live_.insert(p);
    return p;
  }
  static void release(void* self, void* p) {
    if (!p) return;
    static_cast<TrackedAllocations*>(self)->live_.erase(p);
    std::free(p);
  }

 private:
  std::unordered_set<void*> live_;
};

bool is_tag_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

// Elements that hold no content, or whose end tag the parser supplies when a sibling or the parent
// ends: they do not deepen the tree as written.
bool leaves_depth_alone(std::string_view tag) {
  static constexpr std::string_view kTags[] = {
      "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input", "keygen",
      "link", "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd", "rb", "rt", "rtc", "rp", "optgroup",
      "option", "colgroup", "caption", "thead", "tbody", "tfoot", "tr", "td", "th", "html", "head", "body"};
  for (auto t : kTags) {
    if (t == tag) return true;
  }
  return false;
}

// How deeply the page's start tags nest, as written (end tags close; comments and the text of script,
// style, textarea and title are skipped). An estimate, close enough to refuse a page before gumbo,
// whose tree building takes time quadratic in the depth, spends minutes on it.
std::size_t written_depth(std::string_view html) {
  std::size_t depth = 0, deepest = 0;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    ++i;
    if (html.substr(i).starts_with("!--")) {
      auto end = html.find("-->", i + 3);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::size_t start = i;
    while (i < html.size() && is_tag_char(html[i])) ++i;
    if (i == start || !std::isalpha(static_cast<unsigned char>(html[start]))) continue;
    std::string tag(html.substr(start, i - start));
    for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (leaves_depth_alone(tag)) continue;
    if (closing) {
      depth -= depth > 0;
      continue;
    }
    deepest = std::max(deepest, ++depth);
    if (tag == "script" || tag == "style" || tag == "textarea" || tag == "title") {
      // raw text up to the element's end tag
      for (std::size_t end = html.find("</", i); end != std::string_view::npos; end = html.find("</", end + 2)) {
        std::string_view name = html.substr(end + 2, tag.size());
        if (std::equal(name.begin(), name.end(), tag.begin(), tag.end(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
          i = end;
          break;
        }
      }
    }
  }
  return deepest;
}

}  // namespace

std::expected<std::string, std::string> html_to_markdown(std::string_view html) {
  if (written_depth(html) > kMaxHtmlDepth) {
    return std::unexpected(fmt::format("the page nests its elements more than {} deep", kMaxHtmlDepth));
  }
  TrackedAllocations allocations;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &TrackedAllocations::allocate;
  options.deallocator = &TrackedAllocations::release;
  options.userdata = &allocations;
  // Parse errors are never read, and gumbo copies the stack of open elements into each one: on a
  // deeply nested page that is quadratic in the depth.
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  Writer writer;
  writer.write(output->document);
  return writer.finish();
}

}  // namespace template_app_legacy
