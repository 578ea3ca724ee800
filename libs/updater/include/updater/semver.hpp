#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH[-pre.release][+build.meta], ordered by SemVer
// precedence with build metadata as the last tie-break (so 1.4.2+7 is newer than 1.4.2).
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  std::string to_string() const;  // the canonical text
  bool operator==(const Version&) const = default;
};

std::strong_ordering operator<=>(const Version& a, const Version& b);

// The version, or a message naming what is wrong ("unexpected end of input while parsing major version
// number", "invalid leading zero in ...", ...).
std::expected<Version, std::string> parse_version(std::string_view text);

// Whether the text is a SemVer version: the only versions that name files of the update cache.
bool is_version_text(std::string_view text);

}  // namespace updater
