#include "test-support/tmpfs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace test_support {

namespace {
constexpr const char* kFiller = ".filler";
}

std::expected<Tmpfs, std::string> Tmpfs::mount(std::uint64_t size_bytes) {
  Tmpfs fs;
  fs.dir_ = std::make_unique<TempDir>();
  fs.mount_point_ = fs.dir_->path() / "fs";
  std::filesystem::create_directory(fs.mount_point_);
  const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0700";
  if (::mount("tmpfs", fs.mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::unexpected("cannot mount a tmpfs (root only): " + std::string(std::strerror(errno)));
  }
  return fs;
}

Tmpfs::~Tmpfs() {
  if (!dir_) return;
  if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
    // Left mounted: removing the directory would empty the tmpfs and then fail on the mount point.
    (void)dir_.release();
  }
}

std::uint64_t Tmpfs::free_bytes() const {
  struct statvfs info {};
  if (::statvfs(mount_point_.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "statvfs");
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void Tmpfs::fill(std::uint64_t leave) const {
  const auto path = mount_point_ / kFiller;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  const std::vector<char> zeros(1 << 16, 0);
  for (;;) {
    const auto free = free_bytes();
    if (free <= leave) break;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), free - leave));
    if (::write(fd, zeros.data(), n) <= 0) break;  // full
  }
  ::close(fd);
}

void Tmpfs::unfill() const { std::filesystem::remove(mount_point_ / kFiller); }

}  // namespace test_support
