#include "fs-sync-core/orphans.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "path_checks.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

AudioIoError io_error(std::error_code code) { return {code.message(), code}; }

std::uint64_t milliseconds_of(const timespec& time) {
  if (time.tv_sec < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(time.tv_sec);
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(seconds, std::uint64_t{1000}, &ms) ||
      __builtin_add_overflow(ms, static_cast<std::uint64_t>(time.tv_nsec / 1'000'000), &ms))
    return std::numeric_limits<std::uint64_t>::max();
  return ms;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, AudioIoError> latest_modified_ms(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    const std::error_code ec(errno, std::generic_category());
    if (is_not_found(ec)) return std::optional<std::uint64_t>();
    return std::unexpected(io_error(ec));
  }
  if (S_ISLNK(st.st_mode)) return std::optional<std::uint64_t>();
  std::uint64_t newest = milliseconds_of(st.st_mtim);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(entry, ec);
    if (ec) {
      if (is_not_found(ec)) return std::optional<std::uint64_t>(newest);
      return std::unexpected(io_error(ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      auto below = latest_modified_ms(it->path());
      if (!below) return std::unexpected(below.error());
      if (*below) newest = std::max(newest, **below);
    }
    if (ec) return std::unexpected(io_error(ec));
  }
  return std::optional<std::uint64_t>(newest);
}

std::expected<void, AudioIoError> scan_orphaned_session_audio(const fs::path& dir, const std::unordered_set<std::string>& known,
                                                              std::uint64_t cutoff_ms, std::vector<std::string>& cleaned) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (is_not_found(ec)) return {};
    return std::unexpected(io_error(ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_directory(status_ec) || status_ec) continue;
    // A linked folder or session directory leads outside what this walk was handed.
    if (it->is_symlink(status_ec)) continue;
    const std::string name = it->path().filename().native();
    if (!base::is_valid_utf8(name)) continue;
    if (!base::is_uuid_text(name)) {
      if (auto nested = scan_orphaned_session_audio(it->path(), known, cutoff_ms, cleaned); !nested) return nested;
      continue;
    }
    if (known.contains(name)) continue;
    if (fs::exists(fs::status(it->path() / "_meta.json", status_ec)) && !status_ec) continue;
    std::optional<std::uint64_t> newest;
    std::vector<std::string_view> entries(kAudioNames.begin(), kAudioNames.end());
    entries.push_back(kAudioRecoveryDir);
    for (const auto entry : entries) {
      auto modified = latest_modified_ms(it->path() / entry);
      if (!modified) return std::unexpected(modified.error());
      if (*modified) newest = std::max(newest.value_or(0), **modified);
    }
    if (!newest || *newest > cutoff_ms) continue;
    auto deleted = delete_session_audio(it->path());
    if (!deleted) return std::unexpected(deleted.error());
    cleaned.push_back(name);
  }
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

std::expected<std::vector<std::string>, AudioIoError> delete_orphaned_expired_audio(const fs::path& sessions_base,
                                                                                    const std::vector<std::string>& known_session_ids,
                                                                                    std::uint64_t retention_ms,
                                                                                    std::uint64_t now_ms) {
  std::error_code ec;
  const auto status = fs::status(sessions_base, ec);
  if (ec || !fs::exists(status)) return std::vector<std::string>();
  const std::uint64_t cutoff = retention_ms > now_ms ? 0 : now_ms - retention_ms;
  const std::unordered_set<std::string> known(known_session_ids.begin(), known_session_ids.end());
  std::vector<std::string> cleaned;
  if (auto walked = scan_orphaned_session_audio(sessions_base, known, cutoff, cleaned); !walked)
    return std::unexpected(walked.error());
  return cleaned;
}

}  // namespace fs_sync_core
