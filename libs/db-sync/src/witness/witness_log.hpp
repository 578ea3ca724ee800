#pragma once
// What the witness loops' log events share: their target, the 30 s between progress events, and
// `elapsed_ms` (whole milliseconds since the loop began, on async::Clock).
#include <chrono>
#include <cstdint>
#include <string_view>

#include <async/clock.hpp>

namespace db_sync::detail {

inline constexpr std::string_view kWitnessLogTarget = "db_sync::witness";
inline constexpr auto kWitnessProgressInterval = std::chrono::seconds(30);

inline std::uint64_t witness_elapsed_ms(async::TimePoint start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - start).count());
}

}  // namespace db_sync::detail
