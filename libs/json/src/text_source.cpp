#include "json/detail/text_source.hpp"

#include "base/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace json::detail {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string characters: the quote, the backslash, control codes.
constexpr bool is_string_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

struct SpecialTable {
  bool special[256];
  constexpr SpecialTable() : special{} {
    for (int c = 0; c < 256; ++c) special[c] = is_string_special(static_cast<unsigned char>(c));
  }
};
constexpr SpecialTable kStringSpecial;

bool valid_utf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    p += length;
  }
  return true;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A float from its JSON text; false when it does not fit a double.
bool parse_double(const unsigned char* begin, const unsigned char* end, double& out) {
  const char* first = reinterpret_cast<const char*>(begin);
  const char* last = reinterpret_cast<const char*>(end);
  auto result = std::from_chars(first, last, out);
  if (result.ec == std::errc()) return true;
  // Out of range: too large is an error, too small reads as zero or a subnormal.
  const std::string copy(first, last);
  out = std::strtod(copy.c_str(), nullptr);
  return !std::isinf(out);
}

// Builds a parsed value (nlohmann::json) or a buffered one (Content) from what the text holds.
void set_null(nlohmann::json& out) { out = nullptr; }
void set_bool(nlohmann::json& out, bool b) { out = b; }
void set_number(nlohmann::json& out, const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: out = n.unsigned_value; break;
    case Number::Kind::signed_integer: out = n.signed_value; break;
    case Number::Kind::floating: out = n.float_value; break;
  }
}
void set_string(nlohmann::json& out, std::string_view s) { out = std::string(s); }
void set_array(nlohmann::json& out) { out = nlohmann::json::array(); }
nlohmann::json& push_element(nlohmann::json& out) {
  out.push_back(nullptr);
  return out.back();
}
void set_object(nlohmann::json& out) { out = nlohmann::json::object(); }
nlohmann::json& insert_member(nlohmann::json& out, std::string key) { return out[std::move(key)]; }

void set_null(Content& out) { out.kind = Content::Kind::null; }
void set_bool(Content& out, bool b) {
  out.kind = Content::Kind::boolean;
  out.boolean = b;
}
void set_number(Content& out, const Number& n) {
  out.kind = Content::Kind::number;
  out.number = n;
}
void set_string(Content& out, std::string_view s) {
  out.kind = Content::Kind::string;
  out.string.assign(s);
}
void set_array(Content& out) { out.kind = Content::Kind::sequence; }
Content& push_element(Content& out) { return out.sequence.emplace_back(); }
void set_object(Content& out) { out.kind = Content::Kind::map; }
Content& insert_member(Content& out, std::string key) {
  return out.map.emplace_back(std::move(key), Content{}).second;
}

// A value read only to be checked.
struct Discarded {};
void set_null(Discarded&) {}
void set_bool(Discarded&, bool) {}
void set_number(Discarded&, const Number&) {}
void set_string(Discarded&, std::string_view) {}
void set_array(Discarded&) {}
Discarded& push_element(Discarded& out) { return out; }
void set_object(Discarded&) {}
Discarded& insert_member(Discarded& out, std::string) { return out; }

}  // namespace

bool TextSource::fail_here(std::string_view message) {
  error_ = Error{std::string(message), 0, 0};
  fix_position();
  return false;
}

bool TextSource::fail_peek(std::string_view message) {
  if (pos_ < end_) ++pos_;  // the position includes the offending byte; reading stops here anyway
  return fail_here(message);
}

void TextSource::fix_position() {
  if (error_.has_position()) return;
  std::size_t line = 1;
  const unsigned char* line_start = begin_;
  for (const unsigned char* p = begin_; p < pos_; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  error_.line = line;
  error_.column = static_cast<std::size_t>(pos_ - line_start);
}

bool TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next_char();
    if (c < 0) return fail_here(kEofWhileParsingValue);
    if (c != static_cast<unsigned char>(expected)) return fail_here(kExpectedIdent);
  }
  return true;
}

bool TextSource::parse_number(bool positive, Number& out) {
  const unsigned char* start = positive ? pos_ : pos_ - 1;
  int c = next_char();
  if (c < 0) return fail_here(kEofWhileParsingValue);
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    while (is_digit(c = peek())) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (significand > (UINT64_MAX - digit) / 10) overflow = true;
      significand = significand * 10 + digit;
      eat();
    }
  } else {
    return fail_here(kInvalidNumber);
  }
  bool is_float = overflow;
  if (peek() == '.') {
    eat();
    is_float = true;
    if (!is_digit(peek())) return fail_peek(peek() < 0 ? kEofWhileParsingValue : kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    is_float = true;
    if (peek() == '+' || peek() == '-') eat();
    c = next_char();
    if (c < 0) return fail_here(kEofWhileParsingValue);
    if (!is_digit(c)) return fail_here(kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  if (!is_float) {
    if (positive) {
      out = Number::of_unsigned(significand);
    } else {
      const auto negated = static_cast<std::int64_t>(0 - significand);
      // "-0" and magnitudes beyond the i64 range are floats.
      out = negated >= 0 ? Number::of_float(-static_cast<double>(significand))
                         : Number::of_signed(negated);
    }
    return true;
  }
  double value = 0;
  if (!parse_double(start, pos_, value)) return fail_here(kNumberOutOfRange);
  out = Number::of_float(value);
  return true;
}

bool TextSource::parse_string(std::string_view& out, bool validate) {
  const unsigned char* start = pos_;
  bool copied = false;
  bool valid = true;
  for (;;) {
    unsigned char seen = 0;  // the high bit tells whether the run needs a UTF-8 check
    while (pos_ < end_ && !kStringSpecial.special[*pos_]) seen |= *pos_++;
    if (pos_ == end_) return fail_here(kEofWhileParsingString);
    if (validate && (seen & 0x80) != 0) valid = valid && valid_utf8(start, pos_);
    const unsigned char c = *pos_;
    if (c == '"') {
      if (copied) {
        scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
        out = scratch_;
      } else {
        out = std::string_view(reinterpret_cast<const char*>(start),
                               static_cast<std::size_t>(pos_ - start));
      }
      ++pos_;
      return valid || fail_here(kInvalidCodePoint);
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
      ++pos_;
      if (!parse_escape(validate)) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here(kControlCharacter);
  }
}

bool TextSource::parse_escape(bool validate) {
  const int c = next_char();
  switch (c) {
    case -1: return fail_here(kEofWhileParsingString);
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': return parse_unicode_escape(validate);
    default: return fail_here(kInvalidEscape);
  }
}

bool TextSource::decode_hex_escape(std::uint16_t& out) {
  if (end_ - pos_ < 4) {
    pos_ = end_;
    return fail_here(kEofWhileParsingString);
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(pos_[i]);
    if (digit < 0) valid = false;
    value = static_cast<std::uint16_t>((value << 4) | (digit & 0xF));
  }
  pos_ += 4;
  out = value;
  return valid || fail_here(kInvalidEscape);
}

// Outside validation (skipped strings) lone surrogates pass, as the bytes are not kept.
bool TextSource::parse_unicode_escape(bool validate) {
  std::uint16_t n = 0;
  if (!decode_hex_escape(n)) return false;
  if (validate && n >= 0xDC00 && n <= 0xDFFF) return fail_here(kLoneLeadingSurrogate);
  for (;;) {
    if (n < 0xD800 || n > 0xDBFF) {
      base::append_utf8(scratch_, n);
      return true;
    }
    const std::uint16_t leading = n;
    int c = peek();
    if (c < 0) return fail_here(kEofWhileParsingString);
    if (c != '\\') {
      if (!validate) return true;
      eat();
      return fail_here(kUnexpectedEndOfHexEscape);
    }
    eat();
    c = peek();
    if (c < 0) return fail_here(kEofWhileParsingString);
    if (c != 'u') {
      if (!validate) return parse_escape(validate);
      eat();
      return fail_here(kUnexpectedEndOfHexEscape);
    }
    eat();
    std::uint16_t trailing = 0;
    if (!decode_hex_escape(trailing)) return false;
    if (trailing < 0xDC00 || trailing > 0xDFFF) {
      if (validate) return fail_here(kLoneLeadingSurrogate);
      n = trailing;
      continue;
    }
    base::append_utf8(scratch_, (((static_cast<std::uint32_t>(leading) - 0xD800) << 10) |
                           (static_cast<std::uint32_t>(trailing) - 0xDC00)) +
                              0x10000);
    return true;
  }
}

bool TextSource::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? kEofWhileParsingObject : kExpectedColon);
}

bool TextSource::end_seq(bool ok) {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return ok;
  }
  if (!ok) {
    // Consume what the check would have consumed, so that the earlier error's position matches.
    if (c == ',') {
      eat();
      skip_whitespace();
    }
    return false;
  }
  if (c == ',') {
    eat();
    c = skip_whitespace();
    return fail_peek(c == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return fail_peek(c < 0 ? kEofWhileParsingList : kTrailingCharacters);
}

bool TextSource::end_map(bool ok) {
  const int c = skip_whitespace();
  if (c == '}') {
    eat();
    return ok;
  }
  if (!ok) return false;
  if (c == ',') return fail_peek(kTrailingComma);
  return fail_peek(c < 0 ? kEofWhileParsingObject : kTrailingCharacters);
}

bool TextSource::peek_invalid_type(const Expecting& expected) {
  Found found;
  std::string_view text;
  Number number;
  switch (peek()) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = Found::null();
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = Found::of_bool(true);
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = Found::of_bool(false);
      break;
    case '-':
      eat();
      if (!parse_number(false, number)) return false;
      found = Found::of_number(number);
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (!parse_number(true, number)) return false;
      found = Found::of_number(number);
      break;
    case '"':
      eat();
      if (!parse_string(text, true)) return false;
      found = Found::of_string(text);
      break;
    case '[': found = Found::sequence(); break;
    case '{': found = Found::map(); break;
    default: return fail_peek(kExpectedValue);
  }
  fail(invalid_type(found, expected, wording()));
  fix_position();
  return false;
}

bool TextSource::read_bool(bool& out) {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  if (c == 't') {
    eat();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return peek_invalid_type("a boolean");
}

bool TextSource::read_number(Number& out, const Expecting& expected) {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  if (c == '-') {
    eat();
    return parse_number(false, out);
  }
  if (is_digit(c)) return parse_number(true, out);
  return peek_invalid_type(expected);
}

bool TextSource::read_string(std::string& out, const Expecting& expected) {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  if (c != '"') return peek_invalid_type(expected);
  eat();
  std::string_view text;
  if (!parse_string(text, true)) return false;
  out.assign(text);
  return true;
}

bool TextSource::read_unit() {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  if (c != 'n') return peek_invalid_type("unit");
  eat();
  return parse_ident("ull");
}

bool TextSource::read_option(bool& is_none) {
  is_none = skip_whitespace() == 'n';
  if (!is_none) return true;
  eat();
  return parse_ident("ull");
}

template <class Out>
bool TextSource::read_any_value(Out& out) {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok = true;
  Number number;
  std::string_view text;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      set_null(out);
      return true;
    case 't':
    case 'f':
      eat();
      if (!parse_ident(c == 't' ? "rue" : "alse")) return false;
      set_bool(out, c == 't');
      return true;
    case '-':
      eat();
      if (!parse_number(false, number)) return false;
      set_number(out, number);
      return true;
    case '"':
      eat();
      if (!parse_string(text, true)) return false;
      set_string(out, text);
      return true;
    case '[': {
      set_array(out);
      auto on_seq = [&](SeqAccess& seq) {
        for (;;) {
          bool has = false;
          if (!seq.next(has)) return false;
          if (!has) return true;
          if (!read_any_value(push_element(out))) return false;
        }
      };
      ok = read_array_body(on_seq);
      break;
    }
    case '{': {
      set_object(out);
      auto on_map = [&](MapAccess& map) {
        for (;;) {
          std::string_view key;
          bool has = false;
          if (!map.next_key(key, has)) return false;
          if (!has) return true;
          std::string name(key);
          if (!map.value() || !read_any_value(insert_member(out, std::move(name)))) return false;
        }
      };
      ok = read_object_body(on_map);
      break;
    }
    default:
      if (!is_digit(c)) return fail_peek(kExpectedValue);
      if (!parse_number(true, number)) return false;
      set_number(out, number);
      return true;
  }
  if (!ok) fix_position();
  return ok;
}

bool TextSource::read_any(nlohmann::json& out) { return read_any_value(out); }

bool TextSource::read_content(Content& out) { return read_any_value(out); }

bool TextSource::ignore_integer() {
  const int c = next_char();
  if (c == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return fail_here(kInvalidNumber);
  }
  if (peek() == '.') return ignore_decimal();
  if (peek() == 'e' || peek() == 'E') return ignore_exponent();
  return true;
}

bool TextSource::ignore_decimal() {
  eat();
  if (!is_digit(peek())) return fail_peek(kInvalidNumber);
  while (is_digit(peek())) eat();
  if (peek() == 'e' || peek() == 'E') return ignore_exponent();
  return true;
}

bool TextSource::ignore_exponent() {
  eat();
  if (peek() == '+' || peek() == '-') eat();
  if (!is_digit(next_char())) return fail_here(kInvalidNumber);
  while (is_digit(peek())) eat();
  return true;
}

// Passes over one value of any kind, checking only its syntax; iterative, with the same depth
// budget as the other reads.
bool TextSource::skip_strictly() {
  Discarded value;
  return read_any_value(value);
}

bool TextSource::skip() {
  if (strict_skip_) return skip_strictly();
  std::vector<char> open;  // the brackets entered and not yet closed
  const int depth_before = remaining_depth_;
  for (;;) {
    // A value is due here.
    int c = skip_whitespace();
    if (c < 0) return fail_peek(kEofWhileParsingValue);
    bool container = false;
    std::string_view text;
    switch (c) {
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '-': eat(); if (!ignore_integer()) return false; break;
      case '"': eat(); if (!parse_string(text, false)) return false; break;
      case '[':
      case '{':
        if (!enter()) return false;
        eat();
        open.push_back(static_cast<char>(c));
        container = true;
        break;
      default:
        if (!is_digit(c)) return fail_peek(kExpectedValue);
        if (!ignore_integer()) return false;
    }
    bool accept_comma = !container;
    // Close whatever ends here, then find where the next value starts.
    for (;;) {
      if (open.empty()) {
        remaining_depth_ = depth_before;
        return true;
      }
      const char frame = open.back();
      c = skip_whitespace();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        open.pop_back();
        leave();
        accept_comma = true;
        continue;
      }
      if (c < 0) return fail_peek(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
      if (accept_comma) {
        return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      }
      break;
    }
    if (open.back() == '{') {
      c = skip_whitespace();
      if (c != '"') return fail_peek(c < 0 ? kEofWhileParsingObject : kKeyMustBeString);
      eat();
      if (!parse_string(text, false)) return false;
      c = skip_whitespace();
      if (c != ':') return fail_peek(c < 0 ? kEofWhileParsingObject : kExpectedColon);
      eat();
    }
  }
}

bool TextSource::finish() {
  if (skip_whitespace() < 0) return true;
  return fail_peek(kTrailingCharacters);
}

}  // namespace json::detail
