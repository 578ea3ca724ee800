#include "platform/machine_id.hpp"

#include <base/log.hpp>

#include <array>
#include <fstream>
#include <mutex>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A machine id is 32 hex digits and a line break; anything beyond this is not one.
constexpr std::size_t kMaxRead = 256;

std::optional<std::string> read_trimmed(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxRead, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  constexpr const char* kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> machine_id(std::span<const fs::path> candidates) {
  for (const auto& file : candidates) {
    if (auto id = read_trimmed(file)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> machine_id() {
  static const std::array<fs::path, 2> kFiles{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  auto id = machine_id(kFiles);
  if (!id) {
    static std::once_flag noted;
    std::call_once(noted, [] { base::log::info("platform", "machine_id_unavailable"); });
  }
  return id;
}

}  // namespace platform
