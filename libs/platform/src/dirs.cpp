#include "platform/dirs.hpp"

#include <base/log.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_from_account() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  fs::path dir(found->pw_dir);
  if (!dir.is_absolute()) return std::nullopt;
  return dir;
}

// Said once per variable, so a misconfigured session does not flood the log.
void note_ignored_value(const char* name) {
  static std::mutex mutex;
  static std::set<std::string> noted;
  std::lock_guard lock(mutex);
  if (noted.insert(name).second) {
    base::log::info("platform", "relative_xdg_dir_ignored", {{"variable", name}});
  }
}

std::optional<fs::path> xdg_dir(const char* variable, const char* default_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    fs::path dir(value);
    if (dir.is_absolute()) return dir;
    note_ignored_value(variable);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / default_below_home;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* value = std::getenv("HOME"); value != nullptr) {
    fs::path dir(value);
    if (dir.is_absolute()) return dir;
  }
  return home_from_account();
}

std::optional<fs::path> roaming_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> user_bin_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local/bin";
}

}  // namespace platform
