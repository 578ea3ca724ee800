#pragma once
// For tests: a whole file's bytes ("" when it cannot be read). Header-only.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace updater::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace updater::testing
