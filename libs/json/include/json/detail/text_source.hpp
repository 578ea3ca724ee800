#pragma once
// Reads typed values straight from JSON text, without building a value tree first.
//
// The codecs pull from it one value at a time (read_bool, read_struct, ...). Every failure is an
// Error whose position says where reading stopped: syntax errors at the offending byte, type errors
// just after the offending value, errors found by a record (a missing or duplicate field, a length)
// after the record's closing bracket; an error raised below a record that carries no position yet
// gets the position of the enclosing read when it returns. Nesting deeper than 127 arrays and
// objects fails with "recursion limit exceeded".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "json/detail/content.hpp"
#include "json/detail/messages.hpp"
#include "json/error.hpp"

namespace json::detail {

class TextSource {
 public:
  TextSource(std::string_view text, const ReadOptions& options)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        pos_(begin_),
        end_(begin_ + text.size()),
        options_(options) {}

  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  Wording wording() const { return options_.wording; }
  const ReadOptions& options() const { return options_; }
  Error take_error() { return std::move(error_); }

  // Sets an error without a position; the enclosing read gives it one. Always returns false.
  bool fail(std::string message) {
    error_ = Error{std::move(message), 0, 0};
    return false;
  }

  class SeqAccess;
  class MapAccess;

  bool read_bool(bool& out);
  bool read_number(Number& out, const Expecting& expected);
  bool read_string(std::string& out) { return read_string(out, "a string"); }
  // A string whose wrong-kind error names `expected` ("a formatted date string", say).
  bool read_string(std::string& out, const Expecting& expected);
  bool read_unit();
  // Consumes a null (is_none = true) or nothing, leaving the value for the caller.
  bool read_option(bool& is_none);
  bool read_any(nlohmann::json& out);
  bool read_content(Content& out);
  bool skip();
  // Only white space may follow the value.
  bool finish();

  template <class I>
  bool read_integer(I& out) {
    Number n;
    if (!read_number(n, integer_name<I>())) return false;
    std::string message;
    if (number_to_integer(n, out, wording(), message)) return true;
    fail(std::move(message));
    fix_position();
    return false;
  }

  template <class F>
  bool read_float(F& out, std::string_view name) {
    Number n;
    if (!read_number(n, name)) return false;
    out = number_to_float<F>(n);
    return true;
  }

  // A record: an array (on_seq(SeqAccess&)) or an object (on_map(MapAccess&)).
  template <class OnSeq, class OnMap>
  bool read_struct(const Expecting& expected, OnSeq&& on_seq, OnMap&& on_map) {
    if (continued_tag_) return read_continued_object(on_map);
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(kEofWhileParsingValue);
    bool ok;
    if (c == '[') {
      ok = read_array_body(on_seq);
    } else if (c == '{') {
      ok = read_object_body(on_map);
    } else {
      ok = peek_invalid_type(expected);
    }
    if (!ok) fix_position();
    return ok;
  }

  template <class OnSeq>
  bool read_seq(OnSeq&& on_seq) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(kEofWhileParsingValue);
    const bool ok = c == '[' ? read_array_body(on_seq) : peek_invalid_type("a sequence");
    if (!ok) fix_position();
    return ok;
  }

  template <class OnMap>
  bool read_map(OnMap&& on_map) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(kEofWhileParsingValue);
    const bool ok = c == '{' ? read_object_body(on_map) : peek_invalid_type("a map");
    if (!ok) fix_position();
    return ok;
  }

  // A variant name: a string that `names.find` knows (else `names.unknown(text)` is the error).
  template <class Names>
  bool read_identifier(const Names& names, std::size_t& index) {
    const int c = skip_whitespace();
    if (c < 0) return fail_peek(kEofWhileParsingValue);
    if (c != '"') {
      peek_invalid_type("variant identifier");
      fix_position();
      return false;
    }
    eat();
    std::string_view text;
    if (!parse_string(text, true)) return false;
    const std::ptrdiff_t found = names.find(text);
    if (found < 0) {
      fail(names.unknown(text));
      fix_position();
      return false;
    }
    index = static_cast<std::size_t>(found);
    return true;
  }

  // An externally tagged value: "name", or {"name": value}. on_variant(index, has_value) reads
  // the value when there is one.
  template <class Names, class OnVariant>
  bool read_enum(const Names& names, OnVariant&& on_variant) {
    int c = skip_whitespace();
    std::size_t index = 0;
    if (c == '{') {
      if (!enter()) return false;
      eat();
      if (!read_identifier(names, index) || !parse_colon() || !on_variant(index, true)) return false;
      leave();
      c = skip_whitespace();
      if (c == '}') {
        eat();
        return true;
      }
      return fail_here(c < 0 ? kEofWhileParsingObject : kExpectedValue);
    }
    if (c == '"') return read_identifier(names, index) && on_variant(index, false);
    return fail_peek(c < 0 ? kEofWhileParsingValue : kExpectedValue);
  }

  // The first step of an internally tagged union: an object whose member `tag` names the
  // variant (anywhere among the members), or an array whose first element does. The other
  // members (or elements) are buffered into `rest`.
  template <class Names>
  bool read_tagged(std::string_view tag, const Expecting& expected, const Names& names,
                   std::size_t& index, Content& rest);

  // Where reading stands, to go back to (with the error cleared) when a quicker way gives up.
  struct Mark {
    const unsigned char* pos;
    int remaining_depth;
    bool strict_skip;
  };
  Mark mark() const { return {pos_, remaining_depth_, strict_skip_}; }
  void rewind(const Mark& mark) {
    pos_ = mark.pos;
    remaining_depth_ = mark.remaining_depth;
    strict_skip_ = mark.strict_skip;
    continued_tag_.reset();
    error_ = {};
  }

  // An internally tagged union whose tag is the object's first member: reads the tag, after which the
  // next read_struct reads the object's other members (another `tag` among them fails). Until
  // end_tag_first, skipped values are checked as strictly as buffered ones, so that what reads
  // well this way reads the same buffered. False (the place left anywhere) when the text is not so.
  template <class Names>
  bool begin_tag_first(std::string_view tag, const Names& names, std::size_t& index);
  void end_tag_first(const Mark& before) { strict_skip_ = before.strict_skip; }

 private:
  friend class SeqAccess;
  friend class MapAccess;

  int peek() const { return pos_ < end_ ? *pos_ : -1; }
  void eat() { ++pos_; }
  int next_char() { return pos_ < end_ ? *pos_++ : -1; }
  int skip_whitespace() {
    while (pos_ < end_) {
      const unsigned char c = *pos_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }

  bool enter() {
    if (--remaining_depth_ == 0) return fail_peek(kRecursionLimitExceeded);
    return true;
  }
  void leave() { ++remaining_depth_; }

  // Errors positioned where reading stopped (fail_here) or at the next byte (fail_peek).
  bool fail_here(std::string_view message);
  bool fail_peek(std::string_view message);
  // Gives an error without a position the current one.
  void fix_position();
  // Parses the scalar at the cursor (or names the container there) and fails with
  // "invalid type: <found>, expected <expected>".
  bool peek_invalid_type(const Expecting& expected);

  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, Number& out);
  // After the opening quote; the view points into the text or into scratch_. `validate` rejects
  // lone surrogates and malformed UTF-8 (skipped strings are only checked for their syntax).
  bool parse_string(std::string_view& out, bool validate);
  bool parse_escape(bool validate);
  bool parse_unicode_escape(bool validate);
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_colon();
  // The closing bracket. With `ok` false an earlier error stands: only the bytes are consumed.
  bool end_seq(bool ok);
  bool end_map(bool ok);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();

  template <class Out>
  bool read_any_value(Out& out);

  template <class OnSeq>
  bool read_array_body(OnSeq& on_seq);
  template <class OnMap>
  bool read_object_body(OnMap& on_map);
  // The members after the tag of begin_tag_first, up to the closing brace.
  template <class OnMap>
  bool read_continued_object(OnMap& on_map);
  // skip() in strict mode: the value read as a buffered one would be, and dropped.
  bool skip_strictly();

  const unsigned char* begin_;
  const unsigned char* pos_;
  const unsigned char* end_;
  ReadOptions options_;
  int remaining_depth_ = options_.nesting_limit + 1;
  std::string scratch_;
  Error error_;
  bool strict_skip_ = false;
  std::optional<std::string_view> continued_tag_;
};

// The elements of an array being read: next() tells whether another element follows; the
// element itself is then read from the source.
class TextSource::SeqAccess {
 public:
  explicit SeqAccess(TextSource& source) : source_(source) {}

  bool next(bool& has) {
    int c = source_.skip_whitespace();
    if (c < 0) return source_.fail_peek(kEofWhileParsingList);
    if (c == ']') {
      has = false;
      return true;
    }
    if (first_) {
      first_ = false;
      has = true;
      return true;
    }
    if (c != ',') return source_.fail_peek(kExpectedListCommaOrEnd);
    source_.eat();
    c = source_.skip_whitespace();
    if (c == ']') return source_.fail_peek(kTrailingComma);
    if (c < 0) return source_.fail_peek(kEofWhileParsingValue);
    has = true;
    return true;
  }

 private:
  TextSource& source_;
  bool first_ = true;
};

// The members of an object being read: next_key() gives the key (valid until the next read),
// then value() moves to the member's value, or skip_value() passes over it.
class TextSource::MapAccess {
 public:
  explicit MapAccess(TextSource& source) : source_(source) {}
  // The members after an object's tag, which may not come again.
  MapAccess(TextSource& source, std::string_view after_tag) : source_(source), first_(false), tag_(after_tag) {}

  bool next_key(std::string_view& key, bool& has) {
    int c = source_.skip_whitespace();
    if (c < 0) return source_.fail_peek(kEofWhileParsingObject);
    if (c == '}') {
      has = false;
      return true;
    }
    if (first_) {
      first_ = false;
      if (c != '"') return source_.fail_peek(kKeyMustBeString);
    } else {
      if (c != ',') return source_.fail_peek(kExpectedObjectCommaOrEnd);
      source_.eat();
      c = source_.skip_whitespace();
      if (c == '}') return source_.fail_peek(kTrailingComma);
      if (c < 0) return source_.fail_peek(kEofWhileParsingValue);
      if (c != '"') return source_.fail_peek(kKeyMustBeString);
    }
    source_.eat();
    has = true;
    if (!source_.parse_string(key, true)) return false;
    return !(tag_ && key == *tag_) || source_.fail(duplicate_field(*tag_));
  }

  bool value() { return source_.parse_colon(); }
  bool skip_value() { return source_.parse_colon() && source_.skip(); }

 private:
  TextSource& source_;
  bool first_ = true;
  std::optional<std::string_view> tag_;
};

template <class OnSeq>
bool TextSource::read_array_body(OnSeq& on_seq) {
  if (!enter()) return false;
  eat();
  SeqAccess seq(*this);
  const bool ok = on_seq(seq);
  leave();
  return end_seq(ok);
}

template <class OnMap>
bool TextSource::read_object_body(OnMap& on_map) {
  if (!enter()) return false;
  eat();
  MapAccess map(*this);
  const bool ok = on_map(map);
  leave();
  return end_map(ok);
}

template <class Names>
bool TextSource::begin_tag_first(std::string_view tag, const Names& names, std::size_t& index) {
  if (skip_whitespace() != '{' || !enter()) return false;
  eat();
  MapAccess map(*this);
  std::string_view key;
  bool has = false;
  if (!map.next_key(key, has) || !has || key != tag) return false;
  if (!map.value() || !read_identifier(names, index)) return false;
  strict_skip_ = true;
  continued_tag_ = tag;
  return true;
}

template <class OnMap>
bool TextSource::read_continued_object(OnMap& on_map) {
  MapAccess map(*this, *std::exchange(continued_tag_, std::nullopt));
  const bool ok = on_map(map);
  leave();
  const bool closed = end_map(ok);
  if (!closed) fix_position();
  return closed;
}

template <class Names>
bool TextSource::read_tagged(std::string_view tag, const Expecting& expected, const Names& names,
                             std::size_t& index, Content& rest) {
  const int c = skip_whitespace();
  if (c < 0) return fail_peek(kEofWhileParsingValue);
  bool ok;
  if (c == '{') {
    rest.kind = Content::Kind::map;
    auto on_map = [&](MapAccess& map) {
      bool have_tag = false;
      for (;;) {
        std::string_view key;
        bool has = false;
        if (!map.next_key(key, has)) return false;
        if (!has) break;
        if (key == tag) {
          if (have_tag) return fail(duplicate_field(tag));
          if (!map.value() || !read_identifier(names, index)) return false;
          have_tag = true;
        } else {
          std::string name(key);
          Content value;
          if (!map.value() || !read_content(value)) return false;
          rest.map.emplace_back(std::move(name), std::move(value));
        }
      }
      return have_tag || fail(missing_field(tag));
    };
    ok = read_object_body(on_map);
  } else if (c == '[') {
    rest.kind = Content::Kind::sequence;
    auto on_seq = [&](SeqAccess& seq) {
      bool has = false;
      if (!seq.next(has)) return false;
      if (!has) return fail(missing_field(tag));
      if (!read_identifier(names, index)) return false;
      for (;;) {
        if (!seq.next(has)) return false;
        if (!has) return true;
        rest.sequence.emplace_back();
        if (!read_content(rest.sequence.back())) return false;
      }
    };
    ok = read_array_body(on_seq);
  } else {
    ok = peek_invalid_type(expected);
  }
  if (!ok) fix_position();
  return ok;
}

}  // namespace json::detail
