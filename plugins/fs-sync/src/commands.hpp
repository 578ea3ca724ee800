#pragma once
// The plugin's command families, each added to the one table in the plugin's order.
#include <host/app_handle.hpp>
#include <host/command_table.hpp>

namespace fs_sync_plugin {

void add_session_commands(host::CommandTable& table);
void add_audio_commands(host::CommandTable& table);
void add_import_commands(host::CommandTable& table);
void add_folder_commands(host::CommandTable& table);
void add_attachment_commands(host::CommandTable& table);
void add_document_commands(host::CommandTable& table);

// Set-up: removes, on the blocking pool, what imports the app did not live to end left in the
// sessions' folders (import_leftovers.hpp).
void remove_interrupted_imports(const host::AppHandle& app);

}  // namespace fs_sync_plugin
