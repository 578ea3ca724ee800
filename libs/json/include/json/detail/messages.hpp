#pragma once
// The texts of read errors: what was found, what was expected, and the messages built from them.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/error.hpp"

namespace json::detail {

// A JSON number as the reader classifies it: digits alone are an integer (unsigned when not
// negative), anything with a fraction or an exponent, "-0" and integers beyond 64 bits a float.
struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;

  static Number of_unsigned(std::uint64_t v) { return {Kind::unsigned_integer, v, 0, 0}; }
  static Number of_signed(std::int64_t v) { return {Kind::signed_integer, 0, v, 0}; }
  static Number of_float(double v) { return {Kind::floating, 0, 0, v}; }
};

// What stood in the input where something else was expected.
struct Found {
  enum class Kind : std::uint8_t { null, boolean, number, string, sequence, map, unit_variant };
  Kind kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string_view text;

  static Found null() { return {}; }
  static Found of_bool(bool b) { return {Kind::boolean, b, {}, {}}; }
  static Found of_number(const Number& n) { return {Kind::number, false, n, {}}; }
  static Found of_string(std::string_view s) { return {Kind::string, false, {}, s}; }
  static Found sequence() { return {Kind::sequence, false, {}, {}}; }
  static Found map() { return {Kind::map, false, {}, {}}; }
  static Found unit_variant() { return {Kind::unit_variant, false, {}, {}}; }
};

// What a reader expected, as the texts say it: "a string", "struct Word", "i64", ...
// Kept as two pieces so that building one costs nothing until an error needs the text.
struct Expecting {
  std::string_view prefix;
  std::string_view name;

  constexpr Expecting(const char* text) : prefix(text) {}
  constexpr Expecting(std::string_view text) : prefix(text) {}
  Expecting(const std::string& text) : prefix(text) {}
  constexpr Expecting(std::string_view p, std::string_view n) : prefix(p), name(n) {}

  std::string text() const;
};

std::string describe(const Found& found, Wording wording);

std::string invalid_type(const Found& found, const Expecting& expected, Wording wording);
std::string invalid_value(const Found& found, const Expecting& expected, Wording wording);
std::string invalid_length(std::size_t length, const Expecting& expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `k`, expected one of `a`, `b`" (or "there are no fields").
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
// "unknown variant `v`, expected `a` or `b`" (or "there are no variants").
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "struct <name> with <n> elements", "... with 1 element".
std::string struct_with_elements(std::string_view name, std::size_t count);
// "<n> elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t count);

inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// The name an integer type has in the texts: "i64", "u8", ...
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Converts a number into an integer type; on failure returns false and sets `message` to the
// "invalid type" (float) or "invalid value" (out of range) text.
template <class I>
bool number_to_integer(const Number& n, I& out, Wording wording, std::string& message) {
  using Limits = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.unsigned_value <= static_cast<std::uint64_t>(Limits::max())) {
        out = static_cast<I>(n.unsigned_value);
        return true;
      }
      break;
    case Number::Kind::signed_integer:
      if constexpr (std::is_signed_v<I>) {
        if (n.signed_value >= static_cast<std::int64_t>(Limits::min()) &&
            n.signed_value <= static_cast<std::int64_t>(Limits::max())) {
          out = static_cast<I>(n.signed_value);
          return true;
        }
      } else if (n.signed_value >= 0 &&
                 static_cast<std::uint64_t>(n.signed_value) <= Limits::max()) {
        out = static_cast<I>(n.signed_value);
        return true;
      }
      break;
    case Number::Kind::floating:
      message = invalid_type(Found::of_number(n), integer_name<I>(), wording);
      return false;
  }
  message = invalid_value(Found::of_number(n), integer_name<I>(), wording);
  return false;
}

template <class F>
F number_to_float(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return static_cast<F>(n.unsigned_value);
    case Number::Kind::signed_integer: return static_cast<F>(n.signed_value);
    case Number::Kind::floating: break;
  }
  return static_cast<F>(n.float_value);
}

}  // namespace json::detail
