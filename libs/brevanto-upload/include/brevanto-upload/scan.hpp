#pragma once
// What is left to upload: the session directories below the sessions root (a directory named by a
// UUID that directly holds a raw-tap sidecar, "raw_mic.*.json" or "raw_system.*.json"), and in each
// the files its upload marker does not show as uploaded with their present size and modification
// time. Orphan WAV segments (no FLAC 600 s after their sidecar was last written) are converted to
// FLAC on the way. Blocking work, for the runtime's blocking pool.
//
// The walk never leaves the sessions root: a link to a directory is followed only when it resolves
// inside the root, and a directory reached twice (a loop of links) is walked once.
#include "brevanto-upload/unix_time.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto_upload {

struct PendingFile {
  std::filesystem::path path;
  std::string name;  // the key in the marker and the name sent to the backend
  std::uint64_t size = 0;
  std::uint64_t modified_unix_ms = 0;
  bool operator==(const PendingFile&) const = default;
};

struct PendingSession {
  std::filesystem::path dir;
  std::string session_id;  // the directory's name
  std::vector<PendingFile> files;  // in upload order, never empty
  std::uint64_t started_unix_ms = 0;
  bool operator==(const PendingSession&) const = default;
};

// Converts a segment's WAV to FLAC beside it; the error text on failure (the WAV stays).
using SegmentConverter = std::function<std::expected<void, std::string>(const std::filesystem::path& wav)>;
// libs/brevanto-flac's conversion.
SegmentConverter flac_segment_converter();

// "raw_mic.<...>.json" or "raw_system.<...>.json".
bool is_segment_sidecar_name(std::string_view name);
// The second dot-separated piece of a name as an unsigned decimal (one leading "+" allowed).
std::optional<std::uint64_t> name_start_ms(std::string_view name);

// Every session directory at or below `root`, each after the directories below it.
std::vector<std::filesystem::path> collect_session_dirs(const std::filesystem::path& root);

// The sessions with something to upload, in ascending path order of their directories.
std::vector<PendingSession> scan_sessions(const std::filesystem::path& root, SystemTime now,
                                          const SegmentConverter& convert = flac_segment_converter());

}  // namespace brevanto_upload
