#include "html_sanitizer.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace buffer {

namespace {

constexpr std::array kAllowedTags = {
    GUMBO_TAG_A,      GUMBO_TAG_ABBR,   GUMBO_TAG_B,     GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BR,    GUMBO_TAG_CODE,
    GUMBO_TAG_DD,     GUMBO_TAG_DEL,    GUMBO_TAG_DIV,   GUMBO_TAG_DL,         GUMBO_TAG_DT,    GUMBO_TAG_EM,
    GUMBO_TAG_H1,     GUMBO_TAG_H2,     GUMBO_TAG_H3,    GUMBO_TAG_H4,         GUMBO_TAG_H5,    GUMBO_TAG_H6,
    GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,   GUMBO_TAG_INS,        GUMBO_TAG_KBD,   GUMBO_TAG_LI,
    GUMBO_TAG_MARK,   GUMBO_TAG_OL,     GUMBO_TAG_P,     GUMBO_TAG_PRE,        GUMBO_TAG_Q,     GUMBO_TAG_S,
    GUMBO_TAG_SMALL,  GUMBO_TAG_SPAN,   GUMBO_TAG_STRONG, GUMBO_TAG_SUB,       GUMBO_TAG_SUP,   GUMBO_TAG_TABLE,
    GUMBO_TAG_TBODY,  GUMBO_TAG_TD,     GUMBO_TAG_TFOOT, GUMBO_TAG_TH,         GUMBO_TAG_THEAD, GUMBO_TAG_TR,
    GUMBO_TAG_U,      GUMBO_TAG_UL,
};

// Dropped together with everything inside them.
constexpr std::array kDroppedTags = {
    GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,  GUMBO_TAG_IFRAME,  GUMBO_TAG_FRAME,  GUMBO_TAG_FRAMESET, GUMBO_TAG_OBJECT,
    GUMBO_TAG_EMBED,    GUMBO_TAG_APPLET, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
    GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG,    GUMBO_TAG_MATH,    GUMBO_TAG_TEXTAREA, GUMBO_TAG_SELECT, GUMBO_TAG_OPTION,
    GUMBO_TAG_TITLE,    GUMBO_TAG_HEAD,   GUMBO_TAG_META,    GUMBO_TAG_LINK,   GUMBO_TAG_BASE,     GUMBO_TAG_PARAM,
    GUMBO_TAG_SOURCE,   GUMBO_TAG_TRACK,  GUMBO_TAG_AUDIO,   GUMBO_TAG_VIDEO,  GUMBO_TAG_CANVAS,   GUMBO_TAG_INPUT,
    GUMBO_TAG_BUTTON,   GUMBO_TAG_XMP,    GUMBO_TAG_PLAINTEXT,
};

constexpr std::array kVoidTags = {
    GUMBO_TAG_AREA, GUMBO_TAG_BASE,   GUMBO_TAG_BR,   GUMBO_TAG_COL,   GUMBO_TAG_EMBED,  GUMBO_TAG_HR,
    GUMBO_TAG_IMG,  GUMBO_TAG_INPUT,  GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
    GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR,
};

template <class Array>
bool contains(const Array& tags, GumboTag tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

enum class UrlKind { link, image };

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Browsers drop tabs and line breaks inside URLs and leading spaces and control characters before
// them, so the scheme is read the same way. Relative URLs have no scheme and pass.
std::string safe_url(std::string_view value, UrlKind kind) {
  std::string url;
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  std::size_t begin = 0;
  while (begin < url.size() && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  if (begin == url.size()) return url;
  const auto colon = url.find(':', begin);
  const auto path_start = url.find_first_of("/?#", begin);
  if (colon == std::string::npos || (path_start != std::string::npos && path_start < colon)) return url;
  const auto scheme = lower(std::string_view(url).substr(begin, colon - begin));
  const bool allowed = kind == UrlKind::image
                           ? (scheme == "http" || scheme == "https")
                           : (scheme == "http" || scheme == "https" || scheme == "irc" || scheme == "ircs" ||
                              scheme == "mailto" || scheme == "xmpp");
  return allowed ? url : std::string();
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out += c;
        break;
      case '\'':
        if (attribute) out += "&#39;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

std::string percent_encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

struct Context {
  bool in_link = false;
  bool in_code = false;
};

class Writer {
 public:
  explicit Writer(const std::vector<Mention>& mentions) : mentions_(mentions) {}

  void node(const GumboNode* node, Context context) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: text(node->v.text.text, context); break;
      case GUMBO_NODE_ELEMENT: element(&node->v.element, context); break;
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_TEMPLATE: break;
    }
  }

  void children(const GumboVector& nodes, Context context) {
    for (unsigned i = 0; i < nodes.length; ++i) node(static_cast<const GumboNode*>(nodes.data[i]), context);
  }

  std::string take() { return std::move(out_); }

 private:
  void element(const GumboElement* element, Context context) {
    const GumboTag tag = element->tag;
    if (element->tag_namespace != GUMBO_NAMESPACE_HTML || contains(kDroppedTags, tag)) return;
    if (tag == GUMBO_TAG_A) context.in_link = true;
    if (tag == GUMBO_TAG_CODE || tag == GUMBO_TAG_PRE) context.in_code = true;
    if (tag == GUMBO_TAG_UNKNOWN || !contains(kAllowedTags, tag)) {
      children(element->children, context);
      return;
    }
    const std::string name = gumbo_normalized_tagname(tag);
    out_ += '<';
    out_ += name;
    attributes(tag, element->attributes);
    out_ += '>';
    if (contains(kVoidTags, tag)) return;
    children(element->children, context);
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  void attributes(GumboTag tag, const GumboVector& attributes) {
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
      const std::string name = lower(attribute->name);
      std::string value = attribute->value;
      if (tag == GUMBO_TAG_A && name == "href") {
        value = safe_url(value, UrlKind::link);
      } else if (tag == GUMBO_TAG_IMG && name == "src") {
        value = safe_url(value, UrlKind::image);
      } else if (tag == GUMBO_TAG_CODE && name == "class") {
        if (!value.starts_with("language-") || value.find_first_of(" \"'<>") != std::string::npos) continue;
      } else {
        const bool plain = (name == "title" && (tag == GUMBO_TAG_A || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_ABBR)) ||
                           (name == "alt" && tag == GUMBO_TAG_IMG) || (name == "start" && tag == GUMBO_TAG_OL) ||
                           ((name == "colspan" || name == "rowspan") && (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH));
        if (!plain) continue;
      }
      out_ += ' ';
      out_ += name;
      out_ += "=\"";
      escape_into(out_, value, true);
      out_ += '"';
    }
  }

  void text(std::string_view text, Context context) {
    while (!text.empty()) {
      const auto open = text.find(kPlaceholderOpen);
      if (open == std::string_view::npos) break;
      const auto close = text.find(kPlaceholderClose, open);
      if (close == std::string_view::npos) break;
      escape_into(out_, text.substr(0, open), false);
      const auto digits = text.substr(open + kPlaceholderOpen.size(), close - open - kPlaceholderOpen.size());
      std::size_t index = 0;
      bool valid = !digits.empty() && digits.size() < 10;
      for (char c : digits) {
        valid = valid && c >= '0' && c <= '9';
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (valid && index < mentions_.size()) mention(mentions_[index], context);
      text.remove_prefix(close + kPlaceholderClose.size());
    }
    escape_into(out_, text, false);
  }

  // In code the mention stays as written; inside another link it is only its label.
  void mention(const Mention& mention, Context context) {
    if (context.in_code) return escape_into(out_, mention.source, false);
    if (context.in_link) return escape_into(out_, "@" + mention.label, false);
    auto attribute = [&](std::string_view name, std::string_view value) {
      out_ += ' ';
      out_ += name;
      out_ += "=\"";
      escape_into(out_, value, true);
      out_ += '"';
    };
    out_ += "<a";
    attribute("class", "mention");
    attribute("data-mention", "true");
    attribute("data-id", mention.id);
    attribute("data-type", mention.kind);
    attribute("data-label", mention.label);
    attribute("href", "/app/" + percent_encode_segment(mention.kind) + "/" + percent_encode_segment(mention.id));
    out_ += '>';
    escape_into(out_, "@" + mention.label, false);
    out_ += "</a>";
  }

  const std::vector<Mention>& mentions_;
  std::string out_;
};

}  // namespace

std::optional<std::string> sanitize_html(std::string_view html, const std::vector<Mention>& mentions) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
      gumbo_parse_with_options(&options, html.data(), html.size()),
      [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); });
  if (!parsed || !parsed->root || parsed->root->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  Writer writer(mentions);
  writer.children(parsed->root->v.element.children, Context{});
  return writer.take();
}

}  // namespace buffer
