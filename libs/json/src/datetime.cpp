#include "json/datetime.hpp"

#include <cstdio>

namespace json {

namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kOutOfRange = "input is out of range";

// A cursor over the text with the few steps both readers need.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  char peek() const { return done() ? '\0' : text[at]; }
  void skip_space() {
    while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  // Between `min` and `max` decimal digits.
  std::expected<int, std::string_view> digits(int min, int max) {
    int value = 0;
    int count = 0;
    while (count < max && !done() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at;
      ++count;
    }
    if (count >= min) return value;
    return std::unexpected(done() ? kTooShort : kInvalid);
  }
  std::expected<void, std::string_view> expect(char c) {
    if (done()) return std::unexpected(kTooShort);
    if (text[at] != c) return std::unexpected(kInvalid);
    ++at;
    return {};
  }
  bool eat_ascii_case(std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = text[at + i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != word[i]) return false;
    }
    at += word.size();
    return true;
  }
};

std::expected<std::chrono::year_month_day, std::string_view> read_date(Cursor& c) {
  auto year = c.digits(4, 4);
  if (!year) return std::unexpected(year.error());
  c.skip_space();
  if (auto dash = c.expect('-'); !dash) return std::unexpected(dash.error());
  auto month = c.digits(1, 2);
  if (!month) return std::unexpected(month.error());
  c.skip_space();
  if (auto dash = c.expect('-'); !dash) return std::unexpected(dash.error());
  auto day = c.digits(1, 2);
  if (!day) return std::unexpected(day.error());
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::unexpected(kOutOfRange);
  return date;
}

}  // namespace

std::expected<Date, std::string> parse_date(std::string_view text) {
  Cursor c{text};
  auto date = read_date(c);
  if (!date) return std::unexpected(std::string(date.error()));
  c.skip_space();
  if (!c.done()) return std::unexpected(std::string(kInvalid));
  return Date{*date};
}

std::expected<OffsetDateTime, std::string> parse_date_time(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
  auto date = read_date(c);
  if (!date) return fail(date.error());
  c.skip_space();
  if (c.peek() == 'T' || c.peek() == 't') ++c.at;
  else if (c.at == 0 || text[c.at - 1] != ' ') return fail(c.done() ? kTooShort : kInvalid);
  c.skip_space();
  auto hour = c.digits(2, 2);
  if (!hour) return fail(hour.error());
  if (auto colon = c.expect(':'); !colon) return fail(colon.error());
  auto minute = c.digits(2, 2);
  if (!minute) return fail(minute.error());
  if (auto colon = c.expect(':'); !colon) return fail(colon.error());
  auto second = c.digits(2, 2);
  if (!second) return fail(second.error());
  if (*hour > 23 || *minute > 59 || *second > 59) return fail(kOutOfRange);
  std::int64_t nanos = 0;
  if (c.peek() == '.') {
    ++c.at;
    int count = 0;
    while (!c.done() && c.text[c.at] >= '0' && c.text[c.at] <= '9') {
      if (count < 9) nanos = nanos * 10 + (c.text[c.at] - '0');
      ++count;
      ++c.at;
    }
    if (count == 0) return fail(c.done() ? kTooShort : kInvalid);
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  c.skip_space();
  if (c.done()) return fail(kTooShort);
  std::int32_t offset = 0;
  if (c.peek() == 'Z' || c.peek() == 'z') {
    ++c.at;
  } else if (c.eat_ascii_case("utc")) {
  } else {
    int sign = 0;
    if (c.peek() == '+') sign = 1, ++c.at;
    else if (c.peek() == '-') sign = -1, ++c.at;
    else if (c.text.substr(c.at).starts_with("\xE2\x88\x92")) sign = -1, c.at += 3;
    else return fail(kInvalid);
    auto hours = c.digits(2, 2);
    if (!hours) return fail(hours.error());
    if (c.peek() == ':') ++c.at;
    auto minutes = c.digits(2, 2);
    if (!minutes) return fail(minutes.error());
    if (*hours > 23 || *minutes > 59) return fail(kOutOfRange);
    offset = sign * (*hours * 3600 + *minutes * 60);
  }
  c.skip_space();
  if (!c.done()) return fail(kInvalid);
  const sys_seconds utc = sys_days(*date) + hours(*hour) + minutes(*minute) + seconds(*second) - seconds(offset);
  // Nanoseconds in 64 bits reach from 1677 to 2262; instants outside are refused, not wrapped around.
  constexpr auto kLimit = duration_cast<seconds>(UtcTime::duration::max()) - seconds(1);
  if (utc.time_since_epoch() > kLimit || utc.time_since_epoch() < -kLimit) return fail(kOutOfRange);
  return OffsetDateTime{UtcTime(utc) + nanoseconds(nanos), offset};
}

std::string format_date(const Date& date) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.value.year()),
                static_cast<unsigned>(date.value.month()), static_cast<unsigned>(date.value.day()));
  return out;
}

std::string format_date_time(const UtcTime& utc, std::int32_t offset_seconds, std::string_view zero_offset) {
  using namespace std::chrono;
  const auto local = utc + seconds(offset_seconds);
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{local - day};
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string out = format_date(Date{date}) + clock;
  const auto nanos = static_cast<long long>(time.subseconds().count());
  char fraction[24] = "";  // room for any long long, which is what GCC checks the formats against
  if (nanos % 1'000'000 == 0 && nanos != 0) std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0) std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
  else if (nanos != 0) std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
  out += fraction;
  if (offset_seconds == 0) return out + std::string(zero_offset);
  const int magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  out += offset;
  return out;
}

}  // namespace json
