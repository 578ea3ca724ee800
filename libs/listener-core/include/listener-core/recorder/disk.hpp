#pragma once
// File operations on a session's audio outside the live write path: deleting the audio of a session
// that does not keep it, setting aside a recording whose WAV header cannot be read, the start-up walk
// over interrupted captures, and best-effort flushes to disk.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "listener-core/recorder/chunks.hpp"

namespace listener_core {

inline constexpr std::string_view kDiskTarget = "listener_core::actors::recorder::disk";
inline constexpr std::string_view kDeleteMarker = ".delete-audio-on-stop";

// True for the direct children of a session folder that a purge removes (`is_regular_file` decides the
// file rules; "audio-recovery" goes whatever it is).
bool is_purged_audio_entry(std::string_view name, bool is_regular_file);

// Removes the session's audio files and its "audio-recovery" (a link of that name is removed as a link,
// never followed), then the deletion marker. A missing folder is no error.
std::expected<void, ChunkError> purge_session_audio(const std::filesystem::path& session_dir);

// Moves a recording whose WAV header cannot be read aside as "recovery-<uuid>.wav" (hard link, or a
// copy where links fail). False when the file is missing or reads as WAV.
std::expected<bool, ChunkError> preserve_unreadable_recording(const std::filesystem::path& recording);

// Moves a recording aside as "recovery-<uuid>.wav" beside it (hard link, or a copy where links fail),
// flushed to disk; gives the backup's path.
std::expected<std::filesystem::path, ChunkError> move_recording_aside(const std::filesystem::path& recording);

void sync_parent_dir(const std::filesystem::path& path);
void sync_file_best_effort(const std::filesystem::path& path);

enum class CleanupKind { Recovery = 0, Deletion = 1 };
using CleanupOutcomeRecorder =
    std::function<void(const std::string& session_id, CleanupKind kind, const std::optional<ChunkError>& error)>;

// Finishes what an interrupted capture's other writers left in its session folder (the raw tap's
// segments); only where no capture of this process can still be writing.
using SessionFolderRecovery = std::function<void(const std::filesystem::path& session_dir)>;

// The start-up walk: purges marked session folders and finishes leftover chunks of the others (and
// runs `recover_folder` on them, when given), never touching folders in `in_use`, never entering
// symlinks. True when an in-use folder waits for deletion; the first failure met otherwise (the walk
// goes on past it).
std::expected<bool, ChunkError> cleanup_interrupted_captures(const std::filesystem::path& dir,
                                                             const std::set<std::string>& in_use,
                                                             const CleanupOutcomeRecorder& record,
                                                             const AudioLengthDecoder& decode,
                                                             const SessionFolderRecovery& recover_folder = {});

}  // namespace listener_core
