#include "brevanto-upload/cleanup.hpp"

#include "brevanto-upload/marker.hpp"
#include "brevanto-upload/scan.hpp"
#include "session_walk.hpp"

#include <base/log.hpp>

namespace brevanto_upload {

namespace {

// A marker key names a file directly in its session directory, never a path elsewhere.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::uint64_t cleanup_uploaded_audio(const std::filesystem::path& sessions_root, std::chrono::milliseconds max_age,
                                     SystemTime now) {
  const std::uint64_t now_ms = system_time_unix_ms(now);
  const auto age_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(max_age.count(), 0));
  const std::uint64_t cutoff = now_ms < age_ms ? 0 : now_ms - age_ms;
  std::uint64_t freed = 0;
  for (const auto& dir : collect_session_dirs(sessions_root)) {
    for (const auto& [name, entry] : load_upload_marker(dir).files) {
      if (!plain_file_name(name) || !(name.ends_with(".flac") || name.ends_with(".wav"))) continue;
      const auto path = dir / name;
      auto info = detail::regular_file_info(path);
      if (!info || static_cast<std::uint64_t>(info->st_size) != entry.size) continue;
      if (stat_mtime_unix_ms(*info) != entry.modified_unix_ms || entry.uploaded_unix_ms > cutoff) continue;
      std::error_code error;
      if (!std::filesystem::remove(path, error) || error) {
        base::log::warn("brevanto_upload::scan", "cleanup_failed",
                        {{"file", path.string()}, {"error", error ? error.message() : std::string("not removed")}});
        continue;
      }
      freed += entry.size;
    }
  }
  return freed;
}

}  // namespace brevanto_upload
