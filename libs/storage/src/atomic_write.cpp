#include "storage/atomic_write.hpp"

#include "storage/private_files.hpp"

#include <async/task.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

namespace storage {
namespace {

constexpr int kMaxNameAttempts = 1 << 16;

std::string random_temp_name(std::mt19937_64& random) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
  return name;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<void, IoError> sync_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno).with_suffix(" at path " + path.string()));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(IoError::from_errno(error).with_suffix(" at path " + path.string()));
  return {};
}

std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto temp = dir / random_temp_name(random);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{std::move(temp), fd};
    if (errno != EEXIST && errno != EINTR)
      return std::unexpected(IoError::from_errno(errno).with_suffix(" at path " + temp.string()));
  }
  return std::unexpected(IoError{"too many temporary files exist", std::make_error_code(std::errc::file_exists)});
}

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty() || !path.has_filename() || path == path.root_path())
    return std::unexpected(IoError{"target has no parent", std::make_error_code(std::errc::invalid_argument)});
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  if (auto created = create_private_directories(parent)) return std::unexpected(IoError::from_code(created));

  auto created_temp = create_temp_file(parent);
  if (!created_temp) return std::unexpected(created_temp.error());
  const auto temp = created_temp->path;
  const int fd = created_temp->fd;

  auto fail = [&](IoError error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(IoError::from_errno(errno));
  ::close(fd);
  sync_directory(parent);
  return {};
}

async::Task<std::expected<void, IoError>> write_file_atomic_async(std::filesystem::path path, std::string bytes) {
  // A named local: g++ 12 destroys a capturing lambda temporary inside a co_await expression twice.
  auto job = [path = std::move(path), bytes = std::move(bytes)] { return write_file_atomic(path, bytes); };
  auto result = co_await async::run_blocking(std::move(job));
  co_return result;
}

}  // namespace storage
