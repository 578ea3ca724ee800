#pragma once
// Version-7 UUIDs (RFC 9562): a 48-bit Unix time in milliseconds, then random bits, so that ids sort
// by the time they were made.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace base {

// From `now` and the operating system's random source; none when the random source fails.
std::optional<std::string> new_uuid_v7(std::chrono::system_clock::time_point now);

// From `now` and 10 bytes of the caller's randomness (the version and variant bits set over them).
std::string uuid_v7_from(std::chrono::system_clock::time_point now, const std::array<std::uint8_t, 10>& random);

}  // namespace base
