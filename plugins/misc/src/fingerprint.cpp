#include "misc-plugin/fingerprint.hpp"

#include <base/log.hpp>
#include <base/siphash.hpp>
#include <platform/dirs.hpp>
#include <platform/machine_id.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <cstdio>
#include <mutex>
#include <random>

namespace misc_plugin {

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string random_install_id() {
  std::random_device random;
  std::string id;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
    id += digits;
  }
  return id;
}

}  // namespace

std::string fingerprint_of(std::string_view machine_id) {
  std::string bytes(machine_id);
  bytes += '\xFF';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(base::siphash(bytes, 0, 0, 1, 3)));
  return hex;
}

std::string device_fingerprint(const std::optional<std::string>& machine_id, const std::filesystem::path& install_id_file) {
  if (machine_id && !trimmed(*machine_id).empty()) return fingerprint_of(trimmed(*machine_id));
  static std::mutex install_id_mutex;  // one id even when the first calls come together
  std::lock_guard lock(install_id_mutex);
  if (auto stored = storage::read_text_file(install_id_file); stored && stored->has_value()) {
    auto id = trimmed(**stored);
    if (!id.empty()) return fingerprint_of(id);
  }
  const auto id = random_install_id();
  if (auto written = storage::write_file_atomic(install_id_file, id); !written)
    base::log::warn("misc", "install_id_not_saved", {{"error", written.error().message}});
  return fingerprint_of(id);
}

std::string device_fingerprint(const std::string& identifier) {
  auto data_home = platform::roaming_app_data_dir();
  const auto install_id_file = data_home ? *data_home / identifier / "install-id" : std::filesystem::path();
  return device_fingerprint(platform::machine_id(), install_id_file);
}

}  // namespace misc_plugin
