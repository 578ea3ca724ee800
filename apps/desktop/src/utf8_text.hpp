#pragma once
// UTF-8 helpers for texts that come from the environment and the file system.
#include <filesystem>
#include <string>
#include <string_view>

namespace brevanto {

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Valid UTF-8 without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// A path as it is shown to the user and written into records: its bytes as UTF-8, ill-formed
// sequences shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace brevanto
