#include <cstdio>

#include "apple-todo/reminder.hpp"

namespace apple_todo {

namespace {

bool two_digits(std::string_view text, std::size_t at, int& out) {
  if (at + 2 > text.size()) return false;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  int hours = 0, minutes = 0, seconds = 0;
  if (!two_digits(text, 0, hours) || text.size() < 8 || text[2] != ':' || !two_digits(text, 3, minutes) ||
      text[5] != ':' || !two_digits(text, 6, seconds))
    return std::nullopt;
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  std::int64_t nanos = 0;
  if (text.size() > 8) {
    if (text[8] != '.' || text.size() == 9 || text.size() > 18) return std::nullopt;
    std::int64_t scale = 100'000'000;
    for (std::size_t i = 9; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      nanos += (text[i] - '0') * scale;
    }
  }
  using namespace std::chrono;
  return TimeOfDay{duration_cast<nanoseconds>(std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds)) + nanoseconds(nanos)};
}

std::string format_time_of_day(const TimeOfDay& time) {
  using namespace std::chrono;
  const auto total = time.since_midnight.count();
  const auto whole = total / 1'000'000'000;
  const auto fraction = total % 1'000'000'000;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  if (fraction % 1'000'000 == 0 && fraction)
    length += std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(fraction / 1'000'000));
  else if (fraction % 1'000 == 0 && fraction)
    length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(fraction / 1'000));
  else if (fraction)
    length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(fraction));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace apple_todo
