#pragma once
// Exclusive whole-file locks that never wait, for lock files that keep two processes apart.
//
// try_lock_file opens the file (creating it empty, never truncating it) and takes flock(LOCK_EX |
// LOCK_NB) on that open file. Each call opens the file anew, so two locks on one path conflict even
// inside one process. The lock lasts as long as the FileLock that holds it; the kernel also drops it
// when the process ends. The descriptor is close-on-exec, so started programs do not inherit it.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace platform {

class FileLock;
struct LockError;

std::expected<FileLock, LockError> try_lock_file(const std::filesystem::path& path);

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Releases the lock now; the handle then holds nothing.
  void release();
  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<FileLock, LockError> try_lock_file(const std::filesystem::path& path);
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
};

struct LockError {
  enum class Kind {
    held_by_another,  // someone else holds the lock; the only outcome that means this
    failed,           // the file could not be opened or locked
  };
  Kind kind;
  std::string message;

  bool held_by_another() const { return kind == Kind::held_by_another; }
  // "failed to open <path>: <reason>", "failed to lock <path>: <reason>", or for a held lock
  // "<path> is locked by another process".
  std::string to_string() const { return message; }
};

}  // namespace platform
