#include "sidecar2-plugin/plugin.hpp"

namespace sidecar2_plugin {

host::Plugin init_sidecar2_plugin() {
  host::Plugin plugin;
  plugin.name = "sidecar2";
  return plugin;
}

}  // namespace sidecar2_plugin
