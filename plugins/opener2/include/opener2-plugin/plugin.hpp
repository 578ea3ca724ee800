#pragma once
// The "opener2" plugin: open_url, open_path and reveal_item_in_dir. Targets go to `xdg-open` (found on
// PATH, started with argv, no shell); a reveal asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems) and opens the containing folder when none answers.
// What a page may open is limited (targets.hpp). No state, no events, no set-up.
#include <host/plugin.hpp>

namespace opener2_plugin {

host::Plugin init_opener2_plugin();

}  // namespace opener2_plugin
