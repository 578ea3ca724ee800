#include "db/app_data_dir.hpp"

#include <storage/private_files.hpp>

#include "startup/channels.hpp"

#include <platform/dirs.hpp>
#include <settings-plugin/global_base.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brevanto {

namespace {

constexpr std::string_view kResetMarker = "app.db.reset-requested";
constexpr std::array<std::string_view, 3> kDatabaseSuffixes{"", "-wal", "-shm"};

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::int64_t seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// "<file>.<seconds>[-<n>].<ending>", with the first n (from none) whose name with each suffix is free in `dir`.
std::string free_stem(const std::filesystem::path& dir, const std::string& file, std::string_view ending) {
  const auto seconds = seconds_now();
  for (int attempt = 0;; ++attempt) {
    std::string stem = file + "." + std::to_string(seconds);
    if (attempt > 0) stem += "-" + std::to_string(attempt);
    stem += "." + std::string(ending);
    bool free = true;
    for (auto suffix : kDatabaseSuffixes) free = free && !path_exists(dir / (stem + std::string(suffix)));
    if (free) return stem;
  }
}

// FNV-1a of the text, as 16 hex digits: a short name that stays the same for one path.
std::string path_digest(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// A folder this process made or owns, private and no link.
bool is_own_private_folder(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path instance_files_dir(const std::filesystem::path& data_dir) {
  // A folder not made yet counts as the nearest one above it, where it would be made.
  auto folder = data_dir;
  while (!path_exists(folder) && folder.has_relative_path()) folder = folder.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return data_dir;
  std::filesystem::path runtime;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') runtime = dir;
  std::error_code error;
  if (runtime.empty()) runtime = std::filesystem::temp_directory_path(error);
  if (runtime.empty()) return data_dir;
  const auto own = runtime / ("brevanto-" + path_digest(data_dir.lexically_normal().string()));
  if (storage::create_private_directories(own) || !is_own_private_folder(own)) return data_dir;
  return own;
}

std::optional<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
  if (identifier == kNightlyIdentifier) identifier = kStableIdentifier;
  auto app_data = platform::roaming_app_data_dir();
  if (!app_data) return std::nullopt;
  auto base = settings_plugin::resolve_global_base(std::string(identifier));
  if (!base) return std::nullopt;
  auto bundle = *app_data / identifier;
  if (is_file(bundle / "app.db") && !is_file(*base / "app.db")) return bundle;
  return base;
}

std::expected<void, std::string> request_database_reset(std::string_view identifier) {
  auto dir = resolve_app_data_dir(identifier);
  if (!dir) return std::unexpected("application data directory is unavailable");
  if (auto error = storage::ensure_private_directory(*dir))
    return std::unexpected("failed to create application data directory: " + error.message());
  const auto marker = *dir / kResetMarker;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("failed to request a database reset: " + std::string(std::strerror(errno)));
  ::close(fd);
  return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> apply_database_reset(const std::filesystem::path& dir) {
  const auto marker = dir / kResetMarker;
  if (!is_file(marker)) return std::optional<std::filesystem::path>{};

  const std::string stem = free_stem(dir, "app.db", "bak");

  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
  for (auto suffix : kDatabaseSuffixes) {
    const auto source = dir / ("app.db" + std::string(suffix));
    const auto target = dir / (stem + std::string(suffix));
    if (!path_exists(source)) continue;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      const std::string reason = std::strerror(errno);
      for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo)
        ::renameat2(AT_FDCWD, undo->second.c_str(), AT_FDCWD, undo->first.c_str(), RENAME_NOREPLACE);
      return std::unexpected("failed to move " + source.string() + " aside: " + reason);
    }
    moved.emplace_back(source, target);
  }

  std::error_code error;
  std::filesystem::remove(marker, error);
  if (error) return std::unexpected("failed to clear the database reset marker: " + error.message());
  if (moved.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{dir / stem};
}

std::expected<std::vector<std::filesystem::path>, std::string> set_damaged_log_aside(const std::filesystem::path& library) {
  const auto dir = library.parent_path();
  const std::string stem = free_stem(dir, library.filename().string(), "damaged");
  std::vector<std::filesystem::path> moved;
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const auto source = dir / (library.filename().string() + std::string(suffix));
    const auto target = dir / (stem + std::string(suffix));
    if (!path_exists(source)) continue;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return std::unexpected("failed to move " + source.string() + " aside: " + std::strerror(errno));
    moved.push_back(target);
  }
  return moved;
}

bool is_database_locked_error(std::string_view error_text) {
  return error_text.find("database is locked") != std::string_view::npos ||
         error_text.find("database table is locked") != std::string_view::npos;
}

}  // namespace brevanto
