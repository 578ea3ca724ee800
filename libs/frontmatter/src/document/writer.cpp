// Front matter written as YAML on libyaml's emitter: block style, strings quoted where they would
// read back as another type, literal blocks for strings with line feeds, lines folded at 80.
#include <yaml.h>

#include <cmath>
#include <string>

#include <base/utf8.hpp>
#include <fmt/format.h>
#include <json/detail/number_text.hpp>

#include "frontmatter/document.hpp"

namespace frontmatter {

namespace {

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Whether a JSON value can be written as YAML: strings and keys must be UTF-8, and nothing may be
// binary or discarded.
bool writable(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: return base::is_valid_utf8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      for (const auto& item : value)
        if (!writable(item)) return false;
      return true;
    case nlohmann::json::value_t::object:
      for (const auto& [key, item] : value.items())
        if (!base::is_valid_utf8(key) || !writable(item)) return false;
      return true;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: return false;
    default: return true;
  }
}

class Writer {
 public:
  explicit Writer(std::string& out) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, append_output, &out);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, 80);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool write(const std::map<std::string, nlohmann::json>& frontmatter) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return false;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (!emit(event)) return false;
    yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    if (!emit(event)) return false;
    // std::map and nlohmann's objects both hold their keys in ascending byte order.
    for (const auto& [key, value] : frontmatter) {
      if (!string(key)) return false;
      if (!(writable(value) ? this->value(value) : null())) return false;
    }
    yaml_mapping_end_event_initialize(&event);
    if (!emit(event)) return false;
    yaml_document_end_event_initialize(&event, 1);
    if (!emit(event)) return false;
    yaml_stream_end_event_initialize(&event);
    return emit(event) && yaml_emitter_flush(&emitter_) != 0;
  }

  // Whether the text ends in a literal block: the reader takes the block up to, not including, the
  // line break before the closing "---", so such a block needs one more line to keep its last break.
  bool ends_in_literal_block_with_break() const {
    return last_scalar_ends_with_break_ && emitter_.scalar_data.style == YAML_LITERAL_SCALAR_STYLE;
  }

  std::string problem() const { return emitter_.problem ? emitter_.problem : "unknown YAML writer error"; }

 private:
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  bool scalar(std::string_view text, yaml_scalar_style_t style) {
    last_scalar_ends_with_break_ = text.ends_with('\n');
    yaml_event_t event;
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                      static_cast<int>(text.size()), 1, 1, style))
      return false;
    return emit(event);
  }

  bool null() { return scalar("null", YAML_PLAIN_SCALAR_STYLE); }

  bool string(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) return scalar(text, YAML_LITERAL_SCALAR_STYLE);
    if (type_plain_scalar(text).kind != YamlValue::Kind::string) return scalar(text, YAML_SINGLE_QUOTED_SCALAR_STYLE);
    return scalar(text, YAML_ANY_SCALAR_STYLE);
  }

  bool value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    yaml_event_t event;
    switch (value.type()) {
      case T::null: return null();
      case T::boolean: return scalar(value.get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case T::number_integer: return scalar(std::to_string(value.get<std::int64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case T::number_unsigned: return scalar(std::to_string(value.get<std::uint64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case T::number_float: {
        const double f = value.get<double>();
        std::string text;
        if (std::isnan(f)) text = ".nan";
        else if (std::isinf(f)) text = f < 0 ? "-.inf" : ".inf";
        else json::detail::append_double(text, f);
        return scalar(text, YAML_PLAIN_SCALAR_STYLE);
      }
      case T::string: return string(value.get_ref<const std::string&>());
      case T::array:
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const auto& item : value)
          if (!this->value(item)) return false;
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      case T::object:
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        if (!emit(event)) return false;
        for (const auto& [key, item] : value.items())
          if (!string(key) || !this->value(item)) return false;
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      default: return null();
    }
  }

  yaml_emitter_t emitter_;
  bool last_scalar_ends_with_break_ = false;
};

}  // namespace

std::expected<std::string, FrontmatterError> render_parsed_document(const ParsedDocument& document) {
  if (document.frontmatter.empty()) return document.content;
  std::string yaml;
  Writer writer(yaml);
  if (!writer.write(document.frontmatter))
    return std::unexpected(FrontmatterError{FrontmatterError::Kind::Yaml, writer.problem()});
  std::string out;
  out.reserve(yaml.size() + document.content.size() + 10);
  out += "---\n";
  out += yaml;
  if (!yaml.ends_with('\n')) out += '\n';
  if (writer.ends_in_literal_block_with_break() && !yaml.ends_with("\n...\n")) out += '\n';
  out += "---\n\n";
  out += document.content;
  return out;
}

}  // namespace frontmatter
