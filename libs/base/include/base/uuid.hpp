#pragma once
// Random identifiers, and the check of UUID text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// A version-4 UUID drawn from the operating system's random source, in the canonical text form
// (lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by hyphens); none when the random
// source fails.
std::optional<std::string> new_uuid_v4();

// Fills the bytes from the operating system's random source; false when it fails.
bool fill_system_random(std::span<std::uint8_t> bytes);

// The version-4 UUID made of 16 random bytes (version and variant bits set over them), in the
// canonical text form. For callers that bring their own random source.
std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);

// Whether the text is a UUID in one of the four standard text forms (RFC 9562): the hyphenated
// 8-4-4-4-12 form, 32 hexadecimal digits, the hyphenated form in braces, or "urn:uuid:" (lower case)
// followed by the hyphenated form. Hexadecimal digits may be upper or lower case. The one check of
// session ids that become directory names.
bool is_uuid_text(std::string_view text);

// The canonical text form (lower-case, hyphenated, 36 bytes) of a text that is_uuid_text accepts;
// none for any other text.
std::optional<std::string> uuid_canonical_text(std::string_view text);

}  // namespace base
