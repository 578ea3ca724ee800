#include "json/detail/text_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "json/detail/number_text.hpp"

namespace json::detail {
namespace {

struct EscapeTable {
  char escape[256];  // 0: as is; 'u': \u00XX; otherwise the letter after the backslash
  constexpr EscapeTable() : escape{} {
    for (int c = 0; c < 0x20; ++c) escape[c] = 'u';
    escape[static_cast<unsigned char>('\b')] = 'b';
    escape[static_cast<unsigned char>('\f')] = 'f';
    escape[static_cast<unsigned char>('\n')] = 'n';
    escape[static_cast<unsigned char>('\r')] = 'r';
    escape[static_cast<unsigned char>('\t')] = 't';
    escape[static_cast<unsigned char>('"')] = '"';
    escape[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

template <class I>
void append_integer(std::string& out, I value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The length of the longest prefix of `value` that needs no escape: eight bytes at a time while none
// of them is a control code, '"' or '\\', then byte by byte.
std::size_t unescaped_prefix(std::string_view value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Whether a byte of `word` is below `limit` (at most 0x80); exact for the word as a whole.
  const auto has_below = [](std::uint64_t word, std::uint64_t limit) {
    return ((word - kOnes * limit) & ~word & kHighs) != 0;
  };
  const auto has_zero = [&](std::uint64_t word) { return has_below(word, 1); };
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + i, sizeof word);
    if (has_below(word, 0x20) || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'))) break;
  }
  while (i < value.size() && kEscape.escape[static_cast<unsigned char>(value[i])] == 0) ++i;
  return i;
}

}  // namespace

void append_quoted_json(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t clean = unescaped_prefix(value);
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  out.append(value.data(), clean);
  std::size_t start = clean;
  for (std::size_t i = clean; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const char escape = kEscape.escape[c];
    if (escape == 0) continue;
    out.append(value.data() + start, i - start);
    start = i + 1;
    out += '\\';
    if (escape == 'u') {
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += escape;
    }
  }
  out.append(value.data() + start, value.size() - start);
  out += '"';
}

void TextWriter::new_line() {
  out_ += '\n';
  out_.append(2 * has_items_.size(), ' ');
}

inline void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  auto& has_items = has_items_.back();
  if (has_items) out_ += ',';
  has_items = 1;
  if (pretty_) new_line();
}

void TextWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  has_items_.push_back(0);
}

void TextWriter::close(char bracket) {
  const bool had_items = has_items_.back() != 0;
  has_items_.pop_back();
  if (pretty_ && had_items) new_line();
  out_ += bracket;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextWriter::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextWriter::integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextWriter::number(double value) {
  before_value();
  if (std::isfinite(value)) {
    append_double(out_, value, exponent_sign_);
  } else {
    out_ += "null";
  }
}

void TextWriter::number(float value) {
  before_value();
  if (std::isfinite(value)) {
    append_float(out_, value, exponent_sign_);
  } else {
    out_ += "null";
  }
}

void TextWriter::string(std::string_view value) {
  before_value();
  append_quoted_json(out_, value);
}

void TextWriter::begin_object() { open('{'); }

void TextWriter::key(std::string_view key) {
  before_value();
  append_quoted_json(out_, key);
  out_ += ':';
  if (pretty_) out_ += ' ';
  after_key_ = true;
}

void TextWriter::end_object() { close('}'); }

void TextWriter::begin_array() { open('['); }

void TextWriter::end_array() { close(']'); }

void TextWriter::value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: boolean(value.get<bool>()); break;
    case nlohmann::json::value_t::number_integer: integer(value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: integer(value.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: number(value.get<double>()); break;
    case nlohmann::json::value_t::string: string(value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, element] : value.items()) {
        key(k);
        this->value(element);
      }
      end_object();
      break;
    default: null(); break;
  }
}

}  // namespace json::detail
