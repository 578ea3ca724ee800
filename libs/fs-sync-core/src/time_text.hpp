#pragma once
// File times as RFC 3339 text in UTC.
#include <cstdint>
#include <string>

namespace fs_sync_core {

enum class TimeFraction {
  fewest_digits_offset,  // ".500", ".123456", ".123456700" (none when zero), then "+00:00"
  milliseconds_z,        // always ".123" (truncated), then "Z"
};

std::string utc_time_text(std::int64_t seconds, std::uint32_t nanoseconds, TimeFraction fraction);

}  // namespace fs_sync_core
