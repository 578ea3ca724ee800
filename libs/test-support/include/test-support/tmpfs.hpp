#pragma once
// A small file system of its own for one test: a tmpfs of a given size mounted on a fresh directory,
// unmounted (with everything in it) when the object goes away. Mounting needs root; a test that gets
// an error back skips with it. fill() takes the free space away with one file, unfill() gives it back,
// so a test can run out of disk in the middle of a recording.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "test-support/temp_dir.hpp"

namespace test_support {

class Tmpfs {
 public:
  static std::expected<Tmpfs, std::string> mount(std::uint64_t size_bytes);
  Tmpfs(Tmpfs&&) noexcept = default;
  Tmpfs& operator=(Tmpfs&&) noexcept = default;
  ~Tmpfs();

  const std::filesystem::path& path() const { return mount_point_; }
  std::uint64_t free_bytes() const;

  // Writes a filler file until at most `leave` bytes are free (0: the file system is full).
  void fill(std::uint64_t leave = 0) const;
  // Removes the filler.
  void unfill() const;

 private:
  Tmpfs() = default;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path mount_point_;
};

}  // namespace test_support
