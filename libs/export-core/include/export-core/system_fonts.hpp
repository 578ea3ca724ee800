#pragma once
// The folders fontconfig is configured to search (/usr/share/fonts, ~/.local/share/fonts, ...), for the
// typesetter: it runs with HOME set to its own temporary folder and without this process's environment,
// so it would miss the user's fonts and a configuration given by FONTCONFIG_FILE. Only folders that
// exist are given, in fontconfig's order, and none within another (the typesetter searches each folder
// with its subfolders).
#include <filesystem>
#include <vector>

namespace export_core {

std::vector<std::filesystem::path> system_font_dirs();

// `dirs` without those that do not exist, that repeat or lie within an earlier one, or that hold the
// typesetter's path-list separator ':' (it would split them).
std::vector<std::filesystem::path> usable_font_dirs(const std::vector<std::filesystem::path>& dirs);

}  // namespace export_core
