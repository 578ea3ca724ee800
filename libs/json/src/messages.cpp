#include "json/detail/messages.hpp"

#include <string>

#include "json/detail/number_text.hpp"

namespace json::detail {
namespace {

void append_hex(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += buffer[--n];
}

// A string in double quotes with quotes, backslashes and control codes escaped
// (`\"`, `\\`, `\n`, `\r`, `\t`, `\0`, otherwise `\u{1b}`); other text is kept as it is.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          append_hex(out, c);
          out += '}';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control codes U+0080..U+009F
          out += "\\u{";
          append_hex(out, static_cast<unsigned char>(text[i + 1]));
          out += '}';
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string list_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

}  // namespace

std::string Expecting::text() const {
  std::string out(prefix);
  out += name;
  return out;
}

std::string describe(const Found& found, Wording wording) {
  std::string out;
  switch (found.kind) {
    case Found::Kind::null:
      out = wording == Wording::legacy ? "unit value" : "null";
      break;
    case Found::Kind::boolean:
      out = found.boolean ? "boolean `true`" : "boolean `false`";
      break;
    case Found::Kind::number:
      switch (found.number.kind) {
        case Number::Kind::unsigned_integer:
          out = "integer `" + std::to_string(found.number.unsigned_value) + "`";
          break;
        case Number::Kind::signed_integer:
          out = "integer `" + std::to_string(found.number.signed_value) + "`";
          break;
        case Number::Kind::floating:
          out = "floating point `";
          if (wording == Wording::legacy) {
            append_plain_double(out, found.number.float_value);
          } else {
            append_double(out, found.number.float_value);
          }
          out += '`';
          break;
      }
      break;
    case Found::Kind::string:
      out = "string ";
      append_quoted(out, found.text);
      break;
    case Found::Kind::sequence: out = "sequence"; break;
    case Found::Kind::map: out = "map"; break;
    case Found::Kind::unit_variant: out = "unit variant"; break;
  }
  return out;
}

std::string invalid_type(const Found& found, const Expecting& expected, Wording wording) {
  return "invalid type: " + describe(found, wording) + ", expected " + expected.text();
}

std::string invalid_value(const Found& found, const Expecting& expected, Wording wording) {
  return "invalid value: " + describe(found, wording) + ", expected " + expected.text();
}

std::string invalid_length(std::size_t length, const Expecting& expected) {
  return "invalid length " + std::to_string(length) + ", expected " + expected.text();
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  out += expected.empty() ? "there are no fields" : "expected " + list_names(expected);
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  out += expected.empty() ? "there are no variants" : "expected " + list_names(expected);
  return out;
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace json::detail

namespace json {

std::string quoted_text(std::string_view text) {
  std::string out;
  detail::append_quoted(out, text);
  return out;
}

}  // namespace json
