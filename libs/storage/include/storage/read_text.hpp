#pragma once
// Reading a whole small file as UTF-8 text.
#include "storage/io_error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace storage {

// The file's text; nothing when the file (or a directory on its path) does not exist. Other read
// failures, and bytes that are not UTF-8 ("stream did not contain valid UTF-8"), are errors.
std::expected<std::optional<std::string>, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace storage
