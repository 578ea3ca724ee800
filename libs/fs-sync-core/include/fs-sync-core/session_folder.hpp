#pragma once
// Everything the vault holds for one session, read from its folder for the editor.
#include <filesystem>
#include <string_view>

#include "fs-sync-core/types.hpp"
#include "fs-sync-core/vault_dir.hpp"

namespace fs_sync_core {

// Reads the regular files directly inside `folder` (a link followed only to a file inside the
// folder's root, vault_dir.hpp): "_meta.json" becomes `meta`,
// "transcript.json" `transcript`, "_memo.md" the raw memo and every other "*.md" whose front matter
// names this session and has a non-empty `id` one of `notes`, in listing order. Never fails: a
// folder that cannot be listed gives the session id alone; a file that cannot be read, is not
// UTF-8, is larger than 16 MiB or fails its reader is left out. Logs nothing, writes nothing. The
// files are read at once on the vault's small shared pool, the caller's thread among them.
SessionContentData read_session_folder(std::string_view session_id, const VaultDir& folder);

// The same for a folder opened as its own root: a link in it is followed only to a file inside it.
SessionContentData read_session_folder(std::string_view session_id, const std::filesystem::path& folder);

}  // namespace fs_sync_core
