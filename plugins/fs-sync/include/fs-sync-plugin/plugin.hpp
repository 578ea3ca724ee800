#pragma once
// The "fs-sync" plugin: the front end's commands on the vault (the library on disk below the vault
// base) and its one event, "audio-import-event". The commands are thin: every file operation is the
// vault library's (libs/fs-sync-core); the plugin decodes the call, finds the vault base and the
// session's directory, picks the thread and turns the result into the answer. It keeps no state.
#include <fs-sync-core/runtime.hpp>
#include <host/event.hpp>
#include <host/plugin.hpp>

#include <string_view>

namespace fs_sync_plugin {

// The import progress of a recording, sent to every window.
inline const host::Event<fs_sync_core::AudioImportEvent> kAudioImportEvent{
    "plugin:fs-sync:audio-import-event", "The progress of one audio import into a session's audio.mp3."};

host::Plugin init_fs_sync_plugin();

// Removes, on the blocking pool, what imports the app did not live to end left in the sessions'
// folders (src/import_leftovers.hpp). The application calls it once at start, after every plugin's
// set-up: it needs the vault base the settings plugin fixes in its own.
void remove_interrupted_imports(const host::AppHandle& app);

// audio_import's answer for a source that is neither a file of the vault nor one the user chose in the
// calling window's file dialog (settings-plugin's user_files.hpp), decided before the path is read.
extern const std::string_view kImportSourceRefused;

}  // namespace fs_sync_plugin
