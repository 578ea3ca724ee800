#pragma once
// Small whole-file reads for the sign-in files.
#include <storage/io_error.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace auth_plugin {

// The file's bytes; a missing file is the system's not-found error; a file longer than `limit`
// fails with "file is larger than <limit> bytes" before more than that is read.
std::expected<std::string, storage::IoError> read_file_bytes(const std::filesystem::path& path,
                                                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// A path that exists, can be looked at and is not a directory.
bool is_plain_file(const std::filesystem::path& path);

}  // namespace auth_plugin
