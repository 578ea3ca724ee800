// The split of a document into front matter and content, and the YAML reading of the block on
// libyaml's event parser. Scalars are typed here by the core schema (yaml_value.hpp); libyaml's own
// resolver is never used.
#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <base/utf8.hpp>
#include <fmt/format.h>

#include "frontmatter/document.hpp"

namespace frontmatter {

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

FrontmatterError yaml_error(std::string message) { return {FrontmatterError::Kind::Yaml, std::move(message)}; }

void drop_line_break(std::string_view& text) {
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  else if (text.starts_with('\n')) text.remove_prefix(1);
}

std::string_view drop_leading_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto seq = base::decode_utf8(text);
    if (!seq.valid || !base::is_unicode_white_space(seq.code_point)) break;
    text.remove_prefix(seq.length);
  }
  return text;
}

std::string_view c_text(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Node count of a value, itself included.
std::size_t node_count(const YamlValue& value) {
  std::size_t n = 1;
  for (const auto& child : value.children) n += node_count(child);
  return n;
}

// An identity of a mapping key for the duplicate check: kind and value, collections by content.
void append_identity(std::string& out, const YamlValue& key) {
  using Kind = YamlValue::Kind;
  out += static_cast<char>('a' + static_cast<int>(key.kind));
  switch (key.kind) {
    case Kind::null: break;
    case Kind::boolean: out += key.boolean ? '1' : '0'; break;
    case Kind::integer: out += std::to_string(key.integer); break;
    case Kind::unsigned_integer: out += std::to_string(key.unsigned_integer); break;
    case Kind::floating: out += fmt::format("{}", key.floating); break;
    case Kind::string:
    case Kind::tagged: out += std::to_string(key.text.size()) + ':' + key.text; break;
    default: break;
  }
  if (!key.children.empty()) {
    out += '[';
    for (const auto& child : key.children) append_identity(out, child);
    out += ']';
  }
}

class Reader {
 public:
  Reader(std::string_view source, std::size_t line_offset) : line_offset_(line_offset) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(source.data()), source.size());
  }
  ~Reader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::expected<std::map<std::string, YamlValue>, FrontmatterError> read() {
    std::map<std::string, YamlValue> out;
    if (!next() || !expect(YAML_STREAM_START_EVENT)) return fail();
    if (!next()) return fail();
    if (event_.type == YAML_STREAM_END_EVENT) return out;  // comments only
    if (!expect(YAML_DOCUMENT_START_EVENT) || !next()) return fail();
    if (event_.type == YAML_ALIAS_EVENT) return fail_here("found undefined alias");
    if (event_.type != YAML_MAPPING_START_EVENT) return fail_here("the front matter is not a mapping");
    // An anchor on the top-level mapping can never be referred to: no alias may stand inside the
    // node it names, and there is no second document.
    depth_ = 1;
    while (true) {
      if (!next()) return fail();
      if (event_.type == YAML_MAPPING_END_EVENT) break;
      if (event_.type != YAML_SCALAR_EVENT && event_.type != YAML_ALIAS_EVENT)
        return fail_here("a top-level key is not a scalar");
      auto key = node();
      if (!key) return std::unexpected(key.error());
      if (!key->is_scalar()) return fail_here("a top-level key is not a scalar");
      if (!next()) return fail();
      auto value = node();
      if (!value) return std::unexpected(value.error());
      out.insert_or_assign(key->text, std::move(*value));
    }
    if (!next() || !expect(YAML_DOCUMENT_END_EVENT) || !next()) return fail();
    if (event_.type != YAML_STREAM_END_EVENT) return fail_here("the front matter holds more than one document");
    return out;
  }

 private:
  bool next() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!has_event_) {
      std::string message = parser_.problem ? parser_.problem : "unknown YAML error";
      message += at(parser_.problem_mark);
      if (parser_.context) message += fmt::format(", {}{}", parser_.context, at(parser_.context_mark));
      error_ = yaml_error(std::move(message));
    }
    return has_event_;
  }

  bool expect(yaml_event_type_t type) {
    if (event_.type == type) return true;
    error_ = yaml_error("unexpected YAML event" + at(event_.start_mark));
    return false;
  }

  std::string at(const yaml_mark_t& mark) const {
    return fmt::format(" at line {} column {}", mark.line + 1 + line_offset_, mark.column + 1);
  }

  std::unexpected<FrontmatterError> fail() { return std::unexpected(error_); }
  std::unexpected<FrontmatterError> fail_here(std::string_view problem) {
    return std::unexpected(yaml_error(std::string(problem) + at(event_.start_mark)));
  }

  void remember_anchor_start() {
    const yaml_char_t* anchor = nullptr;
    if (event_.type == YAML_SCALAR_EVENT) anchor = event_.data.scalar.anchor;
    if (event_.type == YAML_SEQUENCE_START_EVENT) anchor = event_.data.sequence_start.anchor;
    if (event_.type == YAML_MAPPING_START_EVENT) anchor = event_.data.mapping_start.anchor;
    pending_anchor_ = anchor ? std::optional<std::string>(std::string(c_text(anchor))) : std::nullopt;
  }

  // A node starting at the current event; on return the current event is its last one.
  std::expected<YamlValue, FrontmatterError> node() {
    remember_anchor_start();
    auto anchor = pending_anchor_;
    std::expected<YamlValue, FrontmatterError> value = std::unexpected(error_);
    switch (event_.type) {
      case YAML_ALIAS_EVENT: return alias();
      case YAML_SCALAR_EVENT: value = scalar(); break;
      case YAML_SEQUENCE_START_EVENT: value = collection(YAML_SEQUENCE_END_EVENT, event_.data.sequence_start.tag); break;
      case YAML_MAPPING_START_EVENT: value = collection(YAML_MAPPING_END_EVENT, event_.data.mapping_start.tag); break;
      default: return fail_here("unexpected YAML event");
    }
    if (value && anchor) anchors_[*anchor] = *value;
    return value;
  }

  std::expected<YamlValue, FrontmatterError> alias() {
    const auto found = anchors_.find(std::string(c_text(event_.data.alias.anchor)));
    if (found == anchors_.end()) return fail_here("found undefined alias");
    alias_nodes_ += node_count(found->second);
    if (alias_nodes_ > kMaxAliasNodes)
      return fail_here(fmt::format("alias expansion exceeds {} nodes", kMaxAliasNodes));
    return found->second;
  }

  YamlValue scalar() const {
    const auto& s = event_.data.scalar;
    const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    const std::string_view tag = c_text(s.tag);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    if (tag.empty()) {
      if (plain) return type_plain_scalar(text);
      return string_value(text);
    }
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return string_value(text);
    if (tag.starts_with(kCoreTagPrefix)) {
      const auto name = tag.substr(kCoreTagPrefix.size());
      YamlValue typed = type_plain_scalar(text);
      const bool matches = (name == "null" && typed.kind == YamlValue::Kind::null) ||
                           (name == "bool" && typed.kind == YamlValue::Kind::boolean) ||
                           (name == "int" && (typed.kind == YamlValue::Kind::integer ||
                                              typed.kind == YamlValue::Kind::unsigned_integer)) ||
                           (name == "float" && (typed.kind == YamlValue::Kind::floating ||
                                                typed.kind == YamlValue::Kind::integer ||
                                                typed.kind == YamlValue::Kind::unsigned_integer));
      if (matches) {
        if (name == "float" && typed.kind != YamlValue::Kind::floating) return as_float(typed);
        return typed;
      }
    }
    return tagged(tag, plain ? type_plain_scalar(text) : string_value(text));
  }

  static YamlValue string_value(std::string_view text) {
    YamlValue v;
    v.kind = YamlValue::Kind::string;
    v.text = std::string(text);
    return v;
  }

  static YamlValue as_float(YamlValue v) {
    v.floating = v.kind == YamlValue::Kind::integer ? static_cast<double>(v.integer)
                                                    : static_cast<double>(v.unsigned_integer);
    v.kind = YamlValue::Kind::floating;
    return v;
  }

  static YamlValue tagged(std::string_view tag, YamlValue inner) {
    YamlValue v;
    v.kind = YamlValue::Kind::tagged;
    if (tag.starts_with(kCoreTagPrefix)) v.text = "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
    else if (tag.starts_with('!')) v.text = std::string(tag);
    else v.text = "!" + std::string(tag);
    v.children.push_back(std::move(inner));
    return v;
  }

  std::expected<YamlValue, FrontmatterError> collection(yaml_event_type_t end, const yaml_char_t* tag_text) {
    const std::string tag(c_text(tag_text));  // the start event goes with the next one read
    const bool is_mapping = end == YAML_MAPPING_END_EVENT;
    if (++depth_ > kMaxDepth) return fail_here(fmt::format("nesting deeper than {} levels", kMaxDepth));
    YamlValue value;
    value.kind = is_mapping ? YamlValue::Kind::mapping : YamlValue::Kind::sequence;
    std::unordered_set<std::string> keys;
    std::string identity;
    while (true) {
      if (!next()) return fail();
      if (event_.type == end) break;
      const auto start = event_.start_mark;
      auto child = node();
      if (!child) return child;
      if (is_mapping && value.children.size() % 2 == 0) {
        identity.clear();
        append_identity(identity, *child);
        if (!keys.insert(identity).second) {
          return std::unexpected(yaml_error("duplicate key in a nested mapping" + at(start)));
        }
      }
      value.children.push_back(std::move(*child));
    }
    --depth_;
    const std::string_view own = is_mapping ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq";
    if (tag.empty() || tag == "!" || tag == own) return value;
    return tagged(tag, std::move(value));
  }

  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool has_event_ = false;
  std::size_t line_offset_;
  FrontmatterError error_{FrontmatterError::Kind::Yaml, "unknown YAML error"};
  std::unordered_map<std::string, YamlValue> anchors_;
  std::optional<std::string> pending_anchor_;
  std::size_t alias_nodes_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string FrontmatterError::to_string() const {
  switch (kind) {
    case Kind::MissingOpeningDelimiter: return "missing opening delimiter";
    case Kind::MissingClosingDelimiter: return "missing closing delimiter";
    case Kind::Yaml: break;
  }
  return "failed to parse YAML frontmatter: " + message;
}

std::expected<FrontmatterDocument, FrontmatterError> parse_markdown_document(std::string_view text) {
  if (text.size() > kMaxTextBytes)
    return std::unexpected(yaml_error(fmt::format("the document is larger than {} bytes", kMaxTextBytes)));
  const std::string_view opened = drop_leading_white_space(text);
  if (!opened.starts_with("---")) return std::unexpected(FrontmatterError{FrontmatterError::Kind::MissingOpeningDelimiter, {}});
  std::string_view rest = opened.substr(3);
  drop_line_break(rest);

  std::size_t close = rest.find("\r\n---");
  if (close == std::string_view::npos) close = rest.find("\n---");
  if (close == std::string_view::npos && rest.starts_with("---")) close = 0;
  if (close == std::string_view::npos)
    return std::unexpected(FrontmatterError{FrontmatterError::Kind::MissingClosingDelimiter, {}});

  std::string_view source = rest.substr(0, close);
  std::string_view after = rest.substr(close);
  drop_line_break(after);
  after.remove_prefix(3);
  drop_line_break(after);
  drop_line_break(after);

  if (base::trim_unicode_white_space(source).empty()) source = "{}";
  // Line numbers in messages count from the document's first line.
  const auto source_start = static_cast<std::size_t>(rest.data() - text.data());
  const auto line_offset = static_cast<std::size_t>(std::count(text.begin(), text.begin() + source_start, '\n'));
  Reader reader(source, line_offset);
  auto map = reader.read();
  if (!map) return std::unexpected(map.error());
  return FrontmatterDocument{std::move(*map), std::string(after)};
}

std::expected<ParsedDocument, FrontmatterError> parse_frontmatter_document(std::string_view text) {
  auto document = parse_markdown_document(text);
  if (!document) {
    if (document.error().kind == FrontmatterError::Kind::MissingOpeningDelimiter) return ParsedDocument{{}, std::string(text)};
    return std::unexpected(document.error());
  }
  ParsedDocument out;
  out.content = std::move(document->content);
  for (auto& [key, value] : document->frontmatter) {
    auto converted = yaml_to_json(value);
    out.frontmatter.emplace(key, converted ? std::move(*converted) : nlohmann::json(nullptr));
  }
  return out;
}

}  // namespace frontmatter
