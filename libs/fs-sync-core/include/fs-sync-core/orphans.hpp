#pragma once
// Removing the audio of session directories that nothing knows any more, once it has expired.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fs-sync-core/audio.hpp"

namespace fs_sync_core {

// Walks the sessions base through its user folders; a directory named by a session id that is not
// among `known_session_ids`, holds no "_meta.json" and whose newest audio entry (the audio names and
// "audio-recovery") was last written at or before now_ms - retention_ms (0 when the retention is
// longer) loses its audio (delete_session_audio). The ids cleaned up, in the order found; a missing
// base is the empty list. Only a candidate's eight audio entries are looked at, and no link is
// followed: a linked folder or session directory is skipped.
std::expected<std::vector<std::string>, AudioIoError> delete_orphaned_expired_audio(
    const std::filesystem::path& sessions_base, const std::vector<std::string>& known_session_ids,
    std::uint64_t retention_ms, std::uint64_t now_ms);

// The walk of one directory, collecting cleaned-up ids into `cleaned`.
std::expected<void, AudioIoError> scan_orphaned_session_audio(const std::filesystem::path& dir,
                                                              const std::unordered_set<std::string>& known,
                                                              std::uint64_t cutoff_ms, std::vector<std::string>& cleaned);

// The newest last-write time at or below an entry, in ms since the epoch (before it: 0), links not
// followed and contributing nothing; none when the entry does not exist.
std::expected<std::optional<std::uint64_t>, AudioIoError> latest_modified_ms(const std::filesystem::path& entry);

}  // namespace fs_sync_core
