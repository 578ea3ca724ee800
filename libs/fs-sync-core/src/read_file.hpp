#pragma once
// Whole small text files as the vault's readers take them.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace fs_sync_core {

// Files larger than this are left out by the readers that gather a folder.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// The file's bytes when it is a regular file (links followed) of at most kMaxReadBytes holding
// UTF-8 text; nothing otherwise, or when it cannot be read. Opened without blocking, so a FIFO or a
// device that takes the place of a file is left out rather than waited on.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path);

}  // namespace fs_sync_core
