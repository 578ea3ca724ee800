#pragma once
// The app's data is its user's alone: data directories are created 0700 and files 0600, so that other
// local users cannot read notes, transcripts, settings or logs.
#include <filesystem>
#include <system_error>

namespace storage {

inline constexpr std::filesystem::perms kPrivateDirectoryMode = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates `dir` and each missing parent with mode 0700; directories that exist keep their mode. Empty
// when `dir` exists (as a directory) afterwards.
std::error_code create_private_directories(const std::filesystem::path& dir);

// create_private_directories, then make_private on `dir` itself: for the app's own data directories.
std::error_code ensure_private_directory(const std::filesystem::path& dir);

// Gives an existing directory mode 0700 or a file 0600 (a directory made by an older build with the
// default mode); nothing for a missing path or a symbolic link.
std::error_code make_private(const std::filesystem::path& path);

}  // namespace storage
