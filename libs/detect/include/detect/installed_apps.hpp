#pragma once
// Installed applications as the desktop lists them: the `.desktop` files of the XDG data
// directories, read as key files (never run). The user's directory comes first ("linux:user:<id>"),
// then the system's ("linux:system:<id>"); a desktop file id seen once is decided by its first file
// (so a user's Hidden copy hides the system's), and the first application per lower-cased name stays.
#include "detect/installed_app.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

inline constexpr std::size_t kMaxDesktopFileBytes = 64 * 1024;

struct DesktopEntry {
  std::optional<std::string> type;
  std::optional<std::string> name;  // the unlocalised Name
  bool no_display = false;
  bool hidden = false;
  bool operator==(const DesktopEntry&) const = default;
};

// The [Desktop Entry] group of a key file; none when the text is not UTF-8 or has no such group.
std::optional<DesktopEntry> read_desktop_entry(std::string_view text);
// An application for a shown entry of Type=Application with a non-blank Name.
std::optional<InstalledApp> desktop_application(const DesktopEntry& entry, std::string id);

struct ApplicationsDir {
  std::filesystem::path path;  // an "applications" directory
  std::string label;           // "user" or "system"
};

// $XDG_DATA_HOME/applications (default ~/.local/share), then each of $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share).
std::vector<ApplicationsDir> applications_dirs(const std::function<std::optional<std::string>(const char*)>& env);

// Sorted by the bytes of `name`; unreadable, oversized and malformed files are left out.
std::vector<InstalledApp> list_desktop_applications(const std::vector<ApplicationsDir>& dirs);

}  // namespace detect
