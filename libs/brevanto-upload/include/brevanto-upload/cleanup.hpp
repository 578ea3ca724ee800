#pragma once
// Deleting uploaded audio: a ".flac" or ".wav" file of a session directory whose marker entry shows
// an upload at least `max_age` before `now`, and whose size and modification time still equal that
// entry. Markers, other files and directories are never touched. Blocking work.
#include "brevanto-upload/unix_time.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace brevanto_upload {

// The bytes freed. A failed delete logs WARN "cleanup_failed" (fields `file`, `error`) and the walk
// goes on.
std::uint64_t cleanup_uploaded_audio(const std::filesystem::path& sessions_root, std::chrono::milliseconds max_age,
                                     SystemTime now);

}  // namespace brevanto_upload
