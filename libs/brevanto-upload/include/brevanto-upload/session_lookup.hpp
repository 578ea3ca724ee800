#pragma once
// Finding a session's directory below the sessions root by its id: the vault's own search
// (fs_sync_core::find_session_dir: depth first in listing order, links not followed, never into
// another session's directory). The uploader's callers check that the id is a UUID first, so that a
// path they build from it stays below the root.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brevanto_upload {

// The directory named exactly `session_id`, or none (also when the root cannot be listed).
std::optional<std::filesystem::path> find_session_dir(const std::filesystem::path& sessions_root,
                                                      std::string_view session_id);

// The found directory, else sessions_root/<id> (which need not exist). `session_id` must be a UUID.
std::filesystem::path session_dir_or_new(const std::filesystem::path& sessions_root, std::string_view session_id);

}  // namespace brevanto_upload
