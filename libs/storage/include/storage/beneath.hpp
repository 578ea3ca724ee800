#pragma once
// Directories and files below a root that outside input names (session folders, files a page asks
// for), reached without following any symlink below the root.
//
// The root is opened as given: it is the application's own folder (or the user's home) and may itself
// be reached through a link. Below it every component is opened with O_NOFOLLOW relative to the
// descriptor of its parent, and every later step (listing, writing, removing) works relative to the
// descriptor of the directory already opened, so a link swapped in between a check and a use cannot
// redirect the access. A component that is a symlink fails with ELOOP's text, one that is not a
// directory with ENOTDIR's.
#include "storage/io_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

// An open directory and the path it was reached by (the root joined with the relative path).
class DirHandle {
 public:
  DirHandle(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

enum class Missing { fail, create };

// `relative` holds plain names only ("" is the root itself); an absolute path or a "." or ".."
// component fails with "path leaves its root". With Missing::create, a missing root is created with
// its ancestors and missing components below it are made 0700.
std::expected<DirHandle, IoError> open_dir_beneath(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative,
                                                   Missing missing = Missing::fail);
std::expected<DirHandle, IoError> open_dir_beneath(const DirHandle& root, const std::filesystem::path& relative,
                                                   Missing missing = Missing::fail);

// True when `relative` is a path of plain names: not absolute, no "", "." or ".." component.
bool is_plain_relative(const std::filesystem::path& relative);

// The entries of an open directory, symlinks and all, with whether each is a symlink.
struct DirEntry {
  std::string name;
  bool is_symlink = false;
};
std::expected<std::vector<DirEntry>, IoError> list_dir(const DirHandle& dir);

// Opens the file `name` of `dir` read-only without following a symlink and without blocking on a
// FIFO or device; the caller closes the descriptor.
std::expected<int, IoError> open_file_in(const DirHandle& dir, std::string_view name);

// write_file_atomic (storage/atomic_write.hpp) into an open directory.
std::expected<void, IoError> write_file_atomic_in(const DirHandle& dir, std::string_view name, std::string_view bytes);

// Removes the entry `name` of `dir` (a symlink itself, never its target). A missing entry is no failure.
std::expected<void, IoError> remove_file_in(const DirHandle& dir, std::string_view name);

// Removes the directory `name` of `dir` when it is empty (never a symlink's target).
std::expected<void, IoError> remove_empty_dir_in(const DirHandle& dir, std::string_view name);

}  // namespace storage
