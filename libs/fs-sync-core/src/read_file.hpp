#pragma once
// Whole small text files as the vault's readers take them.
#include <cstddef>
#include <expected>
#include <system_error>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs-sync-core/vault_dir.hpp"

namespace fs_sync_core {

// Files larger than this are left out by the readers that gather a folder.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// The bytes of a regular file (links followed), at most `max_bytes` of them (more: file_too_large).
// Opened without blocking, so a FIFO or a device fails (invalid_argument) rather than being waited on.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                             std::size_t max_bytes);

// read_regular_file of an open descriptor (not closed).
std::expected<std::string, std::error_code> read_regular_fd(int fd, std::size_t max_bytes);

// read_regular_file of the entry `name` of an open vault directory, a link followed only to a file
// inside its root (open_file_in).
VaultResult<std::string> read_vault_file(const VaultDir& dir, std::string_view name, std::size_t max_bytes);

// The entry's bytes when it is a regular file (read_vault_file's rules) of at most kMaxReadBytes
// holding UTF-8 text; nothing otherwise, or when it cannot be read. Opened without blocking, so a
// FIFO or a device that takes the place of a file is left out rather than waited on.
std::optional<std::string> read_small_text_file(const VaultDir& dir, std::string_view name);

// The same for a path (links followed anywhere): for readers that check the path themselves.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path);

}  // namespace fs_sync_core
