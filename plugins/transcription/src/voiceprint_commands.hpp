#pragma once
// The three voiceprint commands of the plugin: extract, promote, clean up.
#include <host/command_table.hpp>

namespace transcription_plugin {

void add_voiceprint_commands(host::CommandTable& table);

}  // namespace transcription_plugin
