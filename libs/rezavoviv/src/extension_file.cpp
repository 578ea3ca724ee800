#include "rezavoviv/extension_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <db-change/change_notifier.hpp>
#include <platform/dirs.hpp>
#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

// The image, linked in by the build (`ld -r -b binary` of the extension module).
extern "C" const std::uint8_t _binary_rezavoviv_so_start[];
extern "C" const std::uint8_t _binary_rezavoviv_so_end[];

namespace rezavoviv {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bundled_extension_image() {
  return {_binary_rezavoviv_so_start, static_cast<std::size_t>(_binary_rezavoviv_so_end - _binary_rezavoviv_so_start)};
}

const std::array<std::uint8_t, 32>& bundled_extension_digest() {
  static const std::array<std::uint8_t, 32> digest = [] {
    std::array<std::uint8_t, 32> out{};
    const auto image = bundled_extension_image();
    unsigned int length = 0;
    EVP_Digest(image.data(), image.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
  }();
  return digest;
}

std::expected<fs::path, RezavovivError> rezavoviv_extension_file_path() {
  auto cache = platform::cache_dir();
  if (!cache) return std::unexpected(RezavovivError(RezavovivError::MissingCacheDir{}));
  return *cache / "velmor" / "rezavoviv" / std::string(kBundledVersion) / "corvane-bounded-send-2" / "linux" / "gnu" /
         "x86_64" / "rezavoviv.so";
}

std::expected<std::array<std::uint8_t, 32>, RezavovivError> file_sha256(int fd) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where there are some: this runs before every
  // load of the extension.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(RezavovivError(storage::IoError{"SHA-256 is unavailable", {}}));
  std::array<std::uint8_t, 65536> buffer;
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RezavovivError(storage::IoError::from_errno(errno)));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return digest;
}

namespace {

// True when `path` is a regular file (not a link) whose content is the image.
bool holds_the_image(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::size_t>(info.st_size) == bundled_extension_image().size();
  if (same) {
    auto digest = file_sha256(fd);
    same = digest && *digest == bundled_extension_digest();
  }
  ::close(fd);
  return same;
}

}  // namespace

std::expected<fs::path, RezavovivError> rezavoviv_install_extension_file() {
  auto target = rezavoviv_extension_file_path();
  if (!target) return target;
  if (auto error = storage::create_private_directories(target->parent_path()))
    return std::unexpected(RezavovivError(storage::IoError::from_code(error)));
  if (holds_the_image(*target)) return target;
  const auto image = bundled_extension_image();
  // A temporary sibling, flushed, renamed over the target; removed on any failure.
  auto written = storage::write_file_atomic(
      *target, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  if (!written) return std::unexpected(RezavovivError(written.error()));
  if (!holds_the_image(*target))
    return std::unexpected(RezavovivError(storage::IoError{"the installed rezavoviv extension does not match the bundled image", {}}));
  return target;
}

std::vector<RezavovivTableSpec> RezavovivCells::tables() const {
  std::shared_lock lock(tables_mutex_);
  return tables_;
}

std::optional<fs::path> RezavovivCells::extension_path() const {
  std::shared_lock lock(path_mutex_);
  return extension_path_;
}

std::shared_ptr<async::Mutex> RezavovivCells::load_lock() const {
  std::shared_lock lock(lock_mutex_);
  return load_lock_;
}

void rezavoviv_set_tables(RezavovivCells& cells, std::vector<RezavovivTableSpec> tables) {
  std::unique_lock lock(cells.tables_mutex_);
  cells.tables_ = std::move(tables);
}

void rezavoviv_clear_tables(RezavovivCells& cells) {
  std::unique_lock lock(cells.tables_mutex_);
  cells.tables_.clear();
}

void rezavoviv_register_load_lock(RezavovivCells& cells, fs::path extension_path, const fs::path& database_path) {
  {
    std::unique_lock lock(cells.path_mutex_);
    cells.extension_path_ = std::move(extension_path);
  }
  static std::mutex registry_mutex;
  static std::map<fs::path, std::weak_ptr<async::Mutex>> registry;
  std::shared_ptr<async::Mutex> load_lock;
  {
    std::lock_guard lock(registry_mutex);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& entry = registry[database_path];
    load_lock = entry.lock();
    if (!load_lock) {
      load_lock = std::make_shared<async::Mutex>();
      entry = load_lock;
    }
  }
  std::unique_lock lock(cells.lock_mutex_);
  cells.load_lock_ = std::move(load_lock);
}

std::expected<fs::path, RezavovivError> prepare_rezavoviv_cells(RezavovivCells& cells,
                                                                const std::optional<fs::path>& database_path) {
  if (const int code = db_change::register_rezavoviv_close_hook(); code != 0)
    return std::unexpected(RezavovivError(RezavovivError::CloseHookRegistration{code}));
  auto path = rezavoviv_install_extension_file();
  if (!path) return path;
  rezavoviv_register_load_lock(cells, *path, database_path.value_or(fs::path(":memory:")));
  return path;
}

}  // namespace rezavoviv
