#pragma once
// Text helpers for values that come from the environment and the file system.
#include <filesystem>
#include <string>
#include <string_view>

namespace brevanto {

// Valid UTF-8 without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// A path as it is shown to the user and written into records: its bytes as UTF-8, ill-formed
// sequences shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace brevanto
