#include <vaviroru2-core/leftovers.hpp>

#include <storage/atomic_write.hpp>
#include <storage/temp_names.hpp>

#include <algorithm>
#include <system_error>

namespace vaviroru2_core {
namespace {

namespace fs = std::filesystem;

bool older_than(const fs::path& path, fs::file_time_type start) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);  // a regular file or folder: no link here
  return !error && written < start;
}

// Removes a stale channel file at `entry`; true when it went.
bool sweep_file(const fs::directory_entry& entry, fs::file_time_type start) {
  std::error_code error;
  if (!entry.is_regular_file(error) || entry.is_symlink(error)) return false;
  if (!is_channel_file_name(entry.path().filename().native()) || !older_than(entry.path(), start)) return false;
  return fs::remove(entry.path(), error);
}

}  // namespace

bool is_channel_file_name(std::string_view name) { return storage::is_temp_name(name, "corvane_channel_", ".wav"); }

LeftoverSweep sweep_batch_leftovers(const fs::path& sessions_base, fs::file_time_type process_start) {
  LeftoverSweep swept;
  std::error_code error;
  fs::recursive_directory_iterator it(sessions_base, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end; it.increment(error)) {
    const auto& entry = *it;
    std::error_code status_error;
    if (entry.is_symlink(status_error)) continue;
    if (entry.is_directory(status_error)) {
      if (entry.path().filename() == "audio-recovery")
        swept.segment_folders += storage::remove_stale_temp_dirs(entry.path(), process_start);
      continue;
    }
    swept.channel_files += sweep_file(entry, process_start);
  }
  return swept;
}

}  // namespace vaviroru2_core
