#pragma once
// A fresh directory for one test: created under $TMPDIR (or /tmp) with a unique name, removed with
// everything in it when the object goes away. Failures throw, so a test that cannot set up its
// files stops with the reason.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` inside the directory, creating missing parent directories and
  // replacing an existing file. Returns the full path. `relative` must stay inside the directory.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;

  // The whole content of `relative` inside the directory.
  std::string read_file(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path inside(const std::filesystem::path& relative) const;

  std::filesystem::path path_;
};

}  // namespace test_support
