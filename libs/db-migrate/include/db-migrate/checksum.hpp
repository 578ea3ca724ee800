#pragma once
// Checksum helpers: migration checksums are SHA-384 digests (OpenSSL) of the exact script bytes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace db_migrate {

using Sha384Digest = std::array<std::uint8_t, 48>;

Sha384Digest sha384_digest(std::span<const std::uint8_t> bytes);
Sha384Digest sha384_digest(std::string_view text);

// Two lowercase hexadecimal digits per byte, in byte order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Splits at every run of Unicode White_Space and joins the pieces with one blank.
std::string collapse_whitespace(std::string_view text);

}  // namespace db_migrate
