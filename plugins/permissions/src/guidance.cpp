#include "permissions-plugin/models.hpp"

#include <array>
#include <string_view>

namespace permissions_plugin {

namespace {

// How each permission is granted, by ordinal; an empty title is a native entry.
constexpr std::array<std::string_view, 8> kAssistedPaneTitles = {"", "", "", "", "", "", "Accessibility", ""};

}  // namespace

PermissionGuidance permission_guidance(Permission permission) {
  const auto title = kAssistedPaneTitles.at(static_cast<std::size_t>(permission));
  if (title.empty()) return {};
  return {true, std::string(title)};
}

}  // namespace permissions_plugin
