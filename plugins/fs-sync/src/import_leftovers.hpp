#pragma once
// What an import of a recording leaves in a session's folder when it fails or the app is killed
// during it, and its removal.
//
// While an import runs, the session's folder holds the marker ".audio-import". Its text names the
// import's own copy of the source, relative to the folder ("imports/talk.wav" for the browser's
// upload, "audio-upload-....wav" for uploaded bytes), or is empty when the source is the user's own
// file. A failed import removes what it left at once; a marker found at start-up is an import the app
// did not live to end, and the same removal runs then.
#include <fs-sync-core/vault_dir.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs_sync_plugin {

inline constexpr std::string_view kImportMarkerName = ".audio-import";

// Writes the marker (replacing a stale one) naming `own_copy` ("" for none).
fs_sync_core::VaultResult<void> mark_import_running(const fs_sync_core::VaultDir& session_dir, std::string_view own_copy);

// The marker's removal after an import that completed: its copy stays, as a chosen file does.
void unmark_import(const fs_sync_core::VaultDir& session_dir);

// The marker's text; none when there is no marker (or it cannot be read).
std::optional<std::string> read_import_marker(const fs_sync_core::VaultDir& session_dir);

// Removes "audio.mp3.tmp", `own_copy` (and the "imports" folder once it is empty) and the marker;
// last the session's folder itself when nothing else is left in it (the folder made for a new
// session). Failures are ignored.
void remove_import_leftovers(const std::filesystem::path& sessions_base, std::string_view session_id,
                             std::string_view own_copy);

// The ids of the session folders below the sessions base that hold the marker, user folders walked
// and no link followed. A missing base is none.
std::vector<std::string> sessions_with_import_marker(const std::filesystem::path& sessions_base);

}  // namespace fs_sync_plugin
