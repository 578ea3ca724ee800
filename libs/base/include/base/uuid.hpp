#pragma once
// Random identifiers.
#include <optional>
#include <string>

namespace base {

// A version-4 UUID drawn from the operating system's random source, in the canonical text form
// (lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by hyphens); none when the random
// source fails.
std::optional<std::string> new_uuid_v4();

}  // namespace base
