#include "export-core/system_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <storage/path_inside.hpp>

#include <algorithm>

namespace export_core {

namespace fs = std::filesystem;

std::vector<fs::path> usable_font_dirs(const std::vector<fs::path>& dirs) {
  std::vector<fs::path> usable;
  for (const auto& dir : dirs) {
    std::error_code error;
    if (dir.empty() || dir.string().find(':') != std::string::npos || !fs::is_directory(dir, error)) continue;
    if (std::none_of(usable.begin(), usable.end(), [&](const fs::path& kept) { return storage::path_inside(kept, dir); }))
      usable.push_back(dir);
  }
  return usable;
}

std::vector<fs::path> system_font_dirs() {
  // A configuration of its own, dropped again at once; building it reads fontconfig's caches (about
  // 10 ms). Its folder list names the configured folders first, then the subfolders found in them.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  std::vector<fs::path> dirs;
  if (FcStrList* list = FcConfigGetFontDirs(config)) {
    while (FcChar8* dir = FcStrListNext(list)) dirs.emplace_back(reinterpret_cast<const char*>(dir));
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return usable_font_dirs(dirs);
}

}  // namespace export_core
