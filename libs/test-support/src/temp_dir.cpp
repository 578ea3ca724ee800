#include "test-support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace fs = std::filesystem;

namespace {

fs::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (temp_root() / "brevanto-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::inside(const fs::path& relative) const {
  if (relative.empty() || relative.is_absolute()) {
    throw std::invalid_argument("not a relative path: " + relative.string());
  }
  for (const auto& part : relative) {
    if (part == "..") throw std::invalid_argument("path leaves the temporary directory: " + relative.string());
  }
  return path_ / relative;
}

fs::path TempDir::write_file(const fs::path& relative, std::string_view content) const {
  const fs::path target = inside(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::string TempDir::read_file(const fs::path& relative) const {
  const fs::path source = inside(relative);
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
