#include "db/base_dir.hpp"

#include "startup/channels.hpp"

#include <platform/dirs.hpp>

namespace brevanto {

namespace {

// A directory that cannot be listed counts as non-empty when it exists.
bool is_non_empty_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return std::filesystem::exists(dir, error);
  return entries != std::filesystem::directory_iterator();
}

}  // namespace

std::optional<std::filesystem::path> resolve_base_dir(std::string_view identifier) {
  auto app_data = platform::roaming_app_data_dir();
  if (!app_data) return std::nullopt;
  if (identifier == kStagingIdentifier || identifier == kNightlyIdentifier) return *app_data / identifier;
  const auto current = *app_data / "brevanto";
  const auto legacy = *app_data / "brevanto-legacy";
  if (is_non_empty_dir(legacy) && !is_non_empty_dir(current)) return legacy;
  return current;
}

}  // namespace brevanto
