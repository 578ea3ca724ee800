#pragma once
// The plugin's command families, each added to the one table in the plugin's order.
#include <host/command_table.hpp>

namespace fs_sync_plugin {

void add_session_commands(host::CommandTable& table);
void add_audio_commands(host::CommandTable& table);
void add_import_commands(host::CommandTable& table);
void add_folder_commands(host::CommandTable& table);
void add_attachment_commands(host::CommandTable& table);
void add_document_commands(host::CommandTable& table);

}  // namespace fs_sync_plugin
