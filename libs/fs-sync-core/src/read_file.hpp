#pragma once
// Whole small text files as the vault's readers take them.
#include <cstddef>
#include <expected>
#include <system_error>
#include <filesystem>
#include <optional>
#include <string>

namespace fs_sync_core {

// Files larger than this are left out by the readers that gather a folder.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// The bytes of a regular file (links followed), at most `max_bytes` of them (more: file_too_large).
// Opened without blocking, so a FIFO or a device fails (invalid_argument) rather than being waited on.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                             std::size_t max_bytes);

// The file's bytes when it is a regular file (links followed) of at most kMaxReadBytes holding
// UTF-8 text; nothing otherwise, or when it cannot be read. Opened without blocking, so a FIFO or a
// device that takes the place of a file is left out rather than waited on.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path);

}  // namespace fs_sync_core
