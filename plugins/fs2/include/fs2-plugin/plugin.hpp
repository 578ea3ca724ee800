#pragma once
// The "fs2" plugin: read_text_file, write_text_file and remove, within the scope of scope.hpp.
// No state, no events, no set-up. The vault folder and the export folder are read anew on every call.
#include <host/plugin.hpp>

namespace fs2_plugin {

host::Plugin init_fs2_plugin();

}  // namespace fs2_plugin
