#include "rezavoviv/extension_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <db-change/change_notifier.hpp>
#include <platform/dirs.hpp>
#include <storage/atomic_write.hpp>
#include <storage/private_files.hpp>

// The image, linked in by the build (`ld -r -b binary` of the extension module).
extern "C" const std::uint8_t _binary_rezavoviv_so_start[];
extern "C" const std::uint8_t _binary_rezavoviv_so_end[];

namespace rezavoviv {

namespace fs = std::filesystem;

namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256_of(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

// The file of the image whose SHA-256 is `digest`. The digest is a folder of its own: two builds of one
// version (a sanitizer build beside a normal one, say) carry different images, and each keeps its own
// file instead of rewriting the other's.
std::expected<fs::path, RezavovivError> extension_file_path_of(const Digest& digest) {
  auto cache = platform::cache_dir();
  if (!cache) return std::unexpected(RezavovivError(RezavovivError::MissingCacheDir{}));
  return *cache / "velmor" / "rezavoviv" / std::string(kBundledVersion) / "corvane-bounded-send-2" / "linux" / "gnu" /
         "x86_64" / fmt::format("{:02x}", fmt::join(digest, "")) / "rezavoviv.so";
}

}  // namespace

std::span<const std::uint8_t> bundled_extension_image() {
  return {_binary_rezavoviv_so_start, static_cast<std::size_t>(_binary_rezavoviv_so_end - _binary_rezavoviv_so_start)};
}

const std::array<std::uint8_t, 32>& bundled_extension_digest() {
  static const Digest digest = sha256_of(bundled_extension_image());
  return digest;
}

std::expected<fs::path, RezavovivError> rezavoviv_extension_file_path() {
  return extension_file_path_of(bundled_extension_digest());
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

// True when `path` is a regular file (not a link) of `size` bytes whose SHA-256 is `digest`.
bool holds_the_image(const fs::path& path, std::size_t size, const Digest& digest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == size;
  if (same) {
    auto found = file_sha256(fd);
    same = found && *found == digest;
  }
  ::close(fd);
  return same;
}

std::expected<fs::path, RezavovivError> install_image(std::span<const std::uint8_t> image, const Digest& digest) {
  auto target = extension_file_path_of(digest);
  if (!target) return target;
  if (auto error = storage::create_private_directories(target->parent_path()))
    return std::unexpected(RezavovivError(storage::IoError::from_code(error)));
  if (holds_the_image(*target, image.size(), digest)) return target;
  // A temporary sibling, flushed, renamed over the target; removed on any failure.
  auto written = storage::write_file_atomic(
      *target, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  if (!written) return std::unexpected(RezavovivError(written.error()));
  if (!holds_the_image(*target, image.size(), digest))
    return std::unexpected(RezavovivError(storage::IoError{"the installed rezavoviv extension does not match the bundled image", {}}));
  return target;
}

}  // namespace

std::expected<fs::path, RezavovivError> rezavoviv_install_extension_file() {
  return install_image(bundled_extension_image(), bundled_extension_digest());
}

std::expected<fs::path, RezavovivError> rezavoviv_install_extension_image(std::span<const std::uint8_t> image) {
  return install_image(image, sha256_of(image));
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
