#pragma once
// Installing on Linux: the update file is the new executable. It is written to a temporary sibling
// of the running executable (mode 0755), flushed and renamed over it; the program then starts again
// from that path with the same arguments.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

// The running executable's file (the target of /proc/self/exe).
std::filesystem::path running_executable();

// Errors: "install failed: <the operating system's text>".
std::expected<void, std::string> install_executable(std::string_view bytes, const std::filesystem::path& target);

// Replaces the process with `executable`, given this process's arguments; returns only on failure.
std::string exec_with_same_arguments(const std::filesystem::path& executable);

}  // namespace updater
