#pragma once
// Calendar dates and RFC 3339 date-times as JSON strings, read leniently and written in one form.
//
// Read: a date is year-month-day ("2024-03-01"; white space before each "-" and at the end allowed;
// the day must exist). A date-time is a date, "T" (or "t", or a space), hh:mm:ss with an optional
// fraction, and a UTC offset: "Z", "z", "UTC" in any letter case, or a sign ("+", "-", U+2212) with
// hours and minutes, a colon between them or none; white space may stand between the parts and at
// the end. No offset, an offset of 24 hours or more, or anything else after it is refused; so is an
// instant outside what nanoseconds in 64 bits hold (years 1678 to 2261 are always in).
// Written: "YYYY-MM-DDThh:mm:ss", a fraction only when not zero (3, 6 or 9 digits), "Z" for a zero
// offset, else "+hh:mm".
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace json {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// A calendar date.
struct Date {
  std::chrono::year_month_day value{};
  bool operator==(const Date&) const = default;
};

// An instant held in UTC: the offset it was written with is applied and dropped.
struct UtcDateTime {
  UtcTime value{};
  bool operator==(const UtcDateTime&) const = default;
};

// An instant together with the offset it was written with (seconds east of UTC, |offset| < 86400).
struct OffsetDateTime {
  UtcTime utc{};
  std::int32_t offset_seconds = 0;
  bool operator==(const OffsetDateTime&) const = default;
};

// The readers behind the codecs; the error is the parser's message.
std::expected<Date, std::string> parse_date(std::string_view text);
std::expected<OffsetDateTime, std::string> parse_date_time(std::string_view text);

std::string format_date(const Date& date);
// `zero_offset` is what a zero offset is written as ("Z", or "+00:00" where a reader wants that form).
std::string format_date_time(const UtcTime& utc, std::int32_t offset_seconds = 0, std::string_view zero_offset = "Z");

template <>
struct Codec<Date> {
  template <class Src>
  static bool read(Src& src, Date& out) {
    std::string text;
    if (!src.read_string(text, "a formatted date string")) return false;
    auto parsed = parse_date(text);
    if (!parsed) return src.fail(std::move(parsed.error()));
    out = *parsed;
    return true;
  }
  template <class Out>
  static void write(Out& out, const Date& value) {
    out.string(format_date(value));
  }
};

template <>
struct Codec<OffsetDateTime> {
  template <class Src>
  static bool read(Src& src, OffsetDateTime& out) {
    std::string text;
    if (!src.read_string(text, "an RFC 3339 formatted date and time string")) return false;
    auto parsed = parse_date_time(text);
    if (!parsed) return src.fail(std::move(parsed.error()));
    out = *parsed;
    return true;
  }
  template <class Out>
  static void write(Out& out, const OffsetDateTime& value) {
    out.string(format_date_time(value.utc, value.offset_seconds));
  }
};

template <>
struct Codec<UtcDateTime> {
  template <class Src>
  static bool read(Src& src, UtcDateTime& out) {
    OffsetDateTime with_offset;
    if (!Codec<OffsetDateTime>::read(src, with_offset)) return false;
    out.value = with_offset.utc;
    return true;
  }
  template <class Out>
  static void write(Out& out, const UtcDateTime& value) {
    out.string(format_date_time(value.value));
  }
};

}  // namespace json
