#include "misc-plugin/device.hpp"

#include <sys/sysinfo.h>

#include <fstream>

namespace misc_plugin {

std::string os_version(const std::filesystem::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::uint64_t total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::expected<std::uint64_t, std::string> process_memory_bytes(const std::filesystem::path& status) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VmRSS:")) continue;
    try {
      return std::stoull(line.substr(6)) * 1024;  // "VmRSS:    1234 kB"
    } catch (const std::exception&) {
      break;
    }
  }
  return std::unexpected(std::string("current process not found"));
}

DeviceInfo device_info(const std::string& app_version, std::optional<std::string> locale) {
  return DeviceInfo{"linux", "x86_64", total_memory_bytes(), os_version(), app_version, build_hash(),
                    std::move(locale)};
}

}  // namespace misc_plugin
