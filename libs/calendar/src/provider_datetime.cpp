#include "calendar/provider_datetime.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <json/datetime.hpp>
#include <unicode/basictz.h>
#include <unicode/ucal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "calendar/windows_zones.hpp"

namespace calendar {

namespace {

using namespace std::chrono;

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD" then "T" or a space, "hh:mm:ss", an optional fraction; nothing else.
std::optional<local_time<nanoseconds>> parse_local(std::string_view text) {
  auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2), s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  std::int64_t nanos = 0;
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    int count = 0;
    for (std::size_t i = 20; i < text.size(); ++i, ++count) {
      if (!is_digit(text[i])) return std::nullopt;
      if (count < 9) nanos = nanos * 10 + (text[i] - '0');
    }
    for (; count < 9; ++count) nanos *= 10;
  }
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return local_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + nanoseconds(nanos);
}

bool names_utc(std::string_view zone) {
  for (std::string_view utc : {"UTC", "GMT", "Etc/UTC", "Etc/GMT"})
    if (equals_ascii_case(zone, utc)) return true;
  const auto slash = zone.rfind('/');
  return slash != std::string_view::npos && equals_ascii_case(zone.substr(slash + 1), "UTC");
}

void log_unknown_zone_once(std::string_view zone) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.emplace(zone).second) return;
  }
  base::log::warn("calendar", "unknown_time_zone", {{"zone", zone}});
}

// The zone's offset from UTC at the local time, in seconds: the earlier reading of a repeated local
// time; for a skipped one the offset before the gap, which puts it past the gap by the gap's length.
// None for a zone ICU does not know.
std::optional<seconds> offset_at_local(std::string_view zone, local_seconds local) {
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
      icu::StringPiece(zone.data(), static_cast<std::int32_t>(zone.size())))));
  icu::UnicodeString id;
  if (!tz || tz->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return std::nullopt;
  auto* basic = dynamic_cast<icu::BasicTimeZone*>(tz.get());
  if (!basic) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  const UDate local_ms = static_cast<UDate>(local.time_since_epoch().count()) * 1000.0;
  basic->getOffsetFromLocal(local_ms, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  return duration_cast<seconds>(milliseconds(raw + dst));
}

}  // namespace

std::string normalize_provider_datetime(const api_client::outlook::DateTimeTimeZone& value, bool is_all_day) {
  const std::string_view text = base::trim_unicode_white_space(value.date_time);
  if (is_all_day) {
    bool dated = text.size() >= 10 && text[4] == '-' && text[7] == '-';
    for (std::size_t i = 0; dated && i < 10; ++i)
      if (i != 4 && i != 7 && !is_digit(text[i]) && text[i] != '-') dated = false;
    return dated ? std::string(text.substr(0, 10)) + "T00:00:00" : value.date_time;
  }
  if (text.empty()) return {};
  const auto local = parse_local(text);
  if (!local) return value.date_time;

  seconds offset{0};
  const std::string_view zone = value.time_zone ? base::trim_unicode_white_space(*value.time_zone) : std::string_view();
  if (!zone.empty() && !names_utc(zone)) {
    const std::string_view iana = windows_tz_to_iana(zone).value_or(zone);
    if (auto found = offset_at_local(iana, floor<seconds>(*local))) offset = *found;
    else log_unknown_zone_once(zone);
  }
  const json::UtcTime utc{local->time_since_epoch() - offset};
  return json::format_date_time(utc, 0, "+00:00");
}

}  // namespace calendar
