#pragma once
// The user's PATH: the ":"-separated directory list that programs started from a shell search.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The PATH of this process's environment; empty when it is not set.
std::string read_user_path();

// Whether `dir` is one of the entries of `path_list`. Both sides are compared after collapsing
// repeated "/" and dropping trailing ones ("/home/u//bin/" names "/home/u/bin"); the comparison is
// otherwise exact and case-sensitive. Empty entries (which a shell reads as the current directory)
// match nothing, and an empty `dir` is never contained.
bool path_list_contains(std::string_view path_list, const std::filesystem::path& dir);

}  // namespace platform
