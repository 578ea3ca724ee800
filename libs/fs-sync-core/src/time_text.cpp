#include "time_text.hpp"

#include <chrono>

#include <fmt/format.h>

namespace fs_sync_core {

std::string utc_time_text(std::int64_t seconds, std::uint32_t nanoseconds, TimeFraction fraction) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (fraction == TimeFraction::milliseconds_z) return out + fmt::format(".{:03}Z", nanoseconds / 1'000'000);
  if (nanoseconds != 0) {
    if (nanoseconds % 1'000'000 == 0) out += fmt::format(".{:03}", nanoseconds / 1'000'000);
    else if (nanoseconds % 1'000 == 0) out += fmt::format(".{:06}", nanoseconds / 1'000);
    else out += fmt::format(".{:09}", nanoseconds);
  }
  return out + "+00:00";
}

}  // namespace fs_sync_core
