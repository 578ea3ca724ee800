#include "brevanto-upload/session_lookup.hpp"

#include <base/panic.hpp>
#include <base/uuid.hpp>
#include <fs-sync-core/layout.hpp>

namespace brevanto_upload {

std::optional<std::filesystem::path> find_session_dir(const std::filesystem::path& sessions_root,
                                                      std::string_view session_id) {
  auto found = fs_sync_core::find_session_dir(sessions_root, session_id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::filesystem::path session_dir_or_new(const std::filesystem::path& sessions_root, std::string_view session_id) {
  if (!base::is_uuid_text(session_id)) base::panic("session_dir_or_new: the session id is no UUID");
  if (auto found = find_session_dir(sessions_root, session_id)) return std::move(*found);
  return sessions_root / std::string(session_id);
}

}  // namespace brevanto_upload
