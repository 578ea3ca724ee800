#include "lib/global_shortcuts.hpp"

#include <base/log.hpp>
#include <host/global_shortcut.hpp>
#include <host/plugin.hpp>

namespace brevanto {

void register_global_shortcuts(const host::AppHandle& app) {
  auto plugin = host::stock::global_shortcut_plugin();
  auto added = plugin ? app.add_plugin(std::move(*plugin)) : std::unexpected(plugin.error());
  if (!added)
    base::log::warn("corvane_desktop_lib", "Global shortcuts are unavailable",
                    {{"message", "Global shortcuts are unavailable"}, {"error", added.error().to_string()}});
}

}  // namespace brevanto
