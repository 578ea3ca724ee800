#include "storage/atomic_write.hpp"
#include "storage/temp_names.hpp"

#include "storage/beneath.hpp"
#include "storage/private_files.hpp"

#include <async/task.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

namespace storage {
namespace {

constexpr int kMaxNameAttempts = 1 << 16;

std::string random_temp_name(std::mt19937_64& random, std::string_view prefix, std::string_view suffix) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
  name += suffix;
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

namespace {

// `name` as the path given to a *at call: relative to `dirfd`, or below `dir` when there is no descriptor.
std::filesystem::path at_path(int dirfd, const std::filesystem::path& dir, const std::string& name) {
  return dirfd == AT_FDCWD ? dir / name : std::filesystem::path(name);
}

struct TempAt {
  std::string name;
  int fd = -1;
};

using BeforeTemp = std::function<bool(const std::filesystem::path&)>;

std::expected<TempAt, IoError> create_temp_at(int dirfd, const std::filesystem::path& dir,
                                              const BeforeTemp& before_create = {}, std::string_view prefix = ".tmp",
                                              std::string_view suffix = {}) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto name = random_temp_name(random, prefix, suffix);
    if (before_create && !before_create(dir / name))
      return std::unexpected(IoError{"temporary file refused", std::make_error_code(std::errc::operation_canceled)});
    int fd = ::openat(dirfd, at_path(dirfd, dir, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempAt{std::move(name), fd};
    if (errno != EEXIST && errno != EINTR)
      return std::unexpected(IoError::from_errno(errno).with_suffix(" at path " + (dir / name).string()));
  }
  return std::unexpected(IoError{"too many temporary files exist", std::make_error_code(std::errc::file_exists)});
}

const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

}  // namespace

std::filesystem::file_time_type process_start() { return kProcessStart; }

bool is_temp_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  for (const char c : name.substr(prefix.size(), 6)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::size_t remove_stale_temp_dirs(const std::filesystem::path& dir, std::filesystem::file_time_type before) {
  std::error_code ec;
  std::size_t removed = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_temp_name(it->path().filename().string())) continue;
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto modified = std::filesystem::last_write_time(it->path(), entry_ec);
    if (entry_ec || modified >= before) continue;
    if (std::filesystem::remove_all(it->path(), entry_ec) > 0 && !entry_ec) ++removed;
  }
  return removed;
}

std::expected<std::filesystem::path, IoError> create_temp_dir(const std::filesystem::path& dir) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto path = dir / random_temp_name(random, ".tmp", {});
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST && errno != EINTR)
      return std::unexpected(IoError::from_errno(errno).with_suffix(" at path " + path.string()));
  }
  return std::unexpected(IoError{"too many temporary files exist", std::make_error_code(std::errc::file_exists)});
}

namespace {

// The bytes to a temporary sibling, flushed, renamed over `name`, the directory flushed.
std::expected<void, IoError> replace_at(int dirfd, const std::filesystem::path& dir, std::string_view name,
                                        std::string_view bytes, const BeforeTemp& before_temp = {},
                                        bool flush_directory = true) {
  auto created = create_temp_at(dirfd, dir, before_temp);
  if (!created) return std::unexpected(created.error());
  const auto temp = at_path(dirfd, dir, created->name);
  const auto target = at_path(dirfd, dir, std::string(name));
  const int fd = created->fd;
  auto fail = [&](IoError error) {
    ::close(fd);
    ::unlinkat(dirfd, temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(IoError::from_errno(errno));
  if (::renameat(dirfd, temp.c_str(), dirfd, target.c_str()) != 0) return fail(IoError::from_errno(errno));
  ::close(fd);
  if (!flush_directory) return {};
  if (dirfd == AT_FDCWD) sync_directory(dir);
  else (void)::fsync(dirfd);
  return {};
}

}  // namespace

std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir) {
  auto created = create_temp_at(AT_FDCWD, dir);
  if (!created) return std::unexpected(created.error());
  return TempFile{dir / created->name, created->fd};
}

std::expected<TempFile, IoError> create_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  std::string_view suffix) {
  auto created = create_temp_at(AT_FDCWD, dir, {}, prefix, suffix);
  if (!created) return std::unexpected(created.error());
  return TempFile{dir / created->name, created->fd};
}

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                               WriteOptions options) {
  if (path.empty() || !path.has_filename() || path == path.root_path())
    return std::unexpected(IoError{"target has no parent", std::make_error_code(std::errc::invalid_argument)});
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  if (options.create_parents) {
    if (auto created = create_private_directories(parent)) return std::unexpected(IoError::from_code(created));
  } else if (std::error_code error; !std::filesystem::is_directory(parent, error)) {
    return std::unexpected(IoError::from_code(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return replace_at(AT_FDCWD, parent, path.filename().native(), bytes, options.before_temp_created,
                    options.sync_directory);
}

namespace {

// Renames `temp` to `target` in `dirfd` unless something is there: 0, or the errno (EEXIST when taken).
int rename_no_replace(int dirfd, const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::renameat2(dirfd, temp.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is made only where nothing is, then the temporary goes.
  if (::linkat(dirfd, temp.c_str(), dirfd, target.c_str(), 0) != 0) return errno;
  ::unlinkat(dirfd, temp.c_str(), 0);
  return 0;
}

}  // namespace

std::expected<std::filesystem::path, IoError> write_new_file_atomic(const std::filesystem::path& dir,
                                                                    const std::function<std::string(std::size_t)>& name,
                                                                    std::size_t count, std::string_view bytes) {
  if (std::error_code error; !std::filesystem::is_directory(dir, error))
    return std::unexpected(IoError::from_code(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
  auto created = create_temp_at(AT_FDCWD, dir);
  if (!created) return std::unexpected(created.error());
  const auto temp = dir / created->name;
  const int fd = created->fd;
  auto fail = [&](IoError error) {
    ::close(fd);
    ::unlinkat(AT_FDCWD, temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(IoError::from_errno(errno));
  for (std::size_t index = 0; index < count; ++index) {
    const auto target = dir / name(index);
    const int error = rename_no_replace(AT_FDCWD, temp, target);
    if (error == EEXIST) continue;
    if (error != 0) return fail(IoError::from_errno(error));
    ::close(fd);
    sync_directory(dir);
    return target;
  }
  return fail(IoError::from_errno(EEXIST));
}

std::expected<void, IoError> write_file_atomic_in(const DirHandle& dir, std::string_view name, std::string_view bytes) {
  return replace_at(dir.fd(), dir.path(), name, bytes);
}

async::Task<std::expected<void, IoError>> write_file_atomic_async(std::filesystem::path path, std::string bytes,
                                                                  WriteOptions options) {
  // A named local: g++ 12 destroys a capturing lambda temporary inside a co_await expression twice.
  auto job = [path = std::move(path), bytes = std::move(bytes), options] { return write_file_atomic(path, bytes, options); };
  auto result = co_await async::run_blocking(std::move(job));
  co_return result;
}

}  // namespace storage
