#include "updater/install.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace updater {

namespace {

std::unexpected<std::string> failed(int error) { return std::unexpected("install failed: " + std::string(std::strerror(error))); }

}  // namespace

std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::expected<void, std::string> install_executable(std::string_view bytes, const std::filesystem::path& target) {
  auto pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return failed(errno);
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return failed(error);
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return failed(error);
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return failed(error);
  }
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string exec_with_same_arguments(const std::filesystem::path& executable) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::stringstream content;
  content << cmdline.rdbuf();
  std::vector<std::string> args;
  std::string arg;
  for (char c : content.str()) {
    if (c == '\0') {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += c;
    }
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return "failed to restart the application: " + std::string(std::strerror(errno));
}

}  // namespace updater
