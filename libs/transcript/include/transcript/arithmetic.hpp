#pragma once
// Saturating time arithmetic: times come from providers and the front end and may be anything a
// 64-bit integer or a double holds.
#include <cmath>
#include <cstdint>
#include <limits>

namespace transcript {

inline constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Exact intermediate results of products and sums of two 64-bit values.
__extension__ typedef __int128 Wide;

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxI64 : kMinI64;
  return out;
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMaxI64 : kMinI64;
  return out;
}

// Seconds to milliseconds, rounded half away from zero; beyond the range the nearest limit, not a
// number 0.
inline std::int64_t seconds_to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double ms = std::round(seconds * 1000.0);
  if (ms >= 9223372036854775807.0) return kMaxI64;  // 2^63 and above
  if (ms <= -9223372036854775808.0) return kMinI64;
  return static_cast<std::int64_t>(ms);
}

}  // namespace transcript
