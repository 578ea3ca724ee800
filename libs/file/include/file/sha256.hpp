#pragma once
// The SHA-256 of whole files (libsodium), read 64 KiB at a time, as lower-case hexadecimal: what a
// download is compared with where its publisher gives the digest.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace file {

// A blocking read of the whole file.
std::expected<std::string, std::error_code> compute_file_sha256(const std::filesystem::path& path);

}  // namespace file
