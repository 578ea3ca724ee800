#pragma once
// The three voiceprint commands of the plugin: extract, promote, clean up.
#include "transcription-plugin/voiceprint_promotion.hpp"

#include <host/command_table.hpp>

#include <expected>
#include <string>

namespace transcription_plugin {

void add_voiceprint_commands(host::CommandTable& table);

// The voiceprint flows' context: the application's database once it is ready ("database is not ready
// yet" until then), the native secure store and the process's voiceprint locks. The batch run task
// builds its `load_known_speakers` call on it (an error there means an empty list).
host::Task<std::expected<VoiceprintContext, std::string>> voiceprint_context(host::AppHandle app);

}  // namespace transcription_plugin
