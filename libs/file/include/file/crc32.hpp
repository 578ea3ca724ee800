#pragma once
// The IEEE 802.3 CRC-32 (zlib's) of bytes and of whole files, read 64 KiB at a time. It finds
// corruption, not tampering: anyone who can change a file can make its CRC-32 match.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace file {

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

// A blocking read of the whole file.
std::expected<std::uint32_t, std::error_code> compute_file_crc32(const std::filesystem::path& path);

}  // namespace file
