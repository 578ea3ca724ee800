#pragma once
// The "sidecar2" plugin: no commands (every name is declined), no state, no events, no set-up. Its
// one operation, `sidecar` (sidecar2-plugin/sidecar.hpp), is called by the back end directly.
#include <host/plugin.hpp>

namespace sidecar2_plugin {

host::Plugin init_sidecar2_plugin();

}  // namespace sidecar2_plugin
