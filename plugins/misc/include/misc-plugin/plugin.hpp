#pragma once
// The "misc" plugin: get_device_info, get_git_hash, get_fingerprint, get_process_memory_bytes and
// opinionated_md_to_html. No state, no events, no set-up.
#include <host/plugin.hpp>

namespace misc_plugin {

host::Plugin init_misc_plugin();

}  // namespace misc_plugin
