#pragma once
// The two commands; the calling window's label comes from the bridge.
#include "overlay-plugin/plugin.hpp"

#include <host/command_table.hpp>

namespace overlay_plugin {

host::CommandTable commands();

}  // namespace overlay_plugin
