#pragma once
// The walk over the session directories that the scan and the clean-up share.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace brevanto_upload::detail {

// The entry's name when it is valid UTF-8.
std::optional<std::string> utf8_name(const std::filesystem::path& path);
// lstat of a regular file (a link is not one); none for anything else or a failure.
std::optional<struct stat> regular_file_info(const std::filesystem::path& path);

}  // namespace brevanto_upload::detail
