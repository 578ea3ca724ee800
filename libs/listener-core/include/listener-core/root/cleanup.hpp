#pragma once
// The root's clean-up of the sessions directory: purging sessions marked for deletion and finishing
// interrupted captures, at start-up and 30 s after a session ends, again every 30 s while a pass fails
// or defers. Every outcome reaches the front end as an audio error event:
//   "audio_recovery_completed", "audio_deletion_completed",
//   "audio_recovery_failed: <text>", "audio_deletion_failed: <text>".
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <async/task.hpp>

#include "listener-core/recorder/disk.hpp"
#include "listener-core/session/types.hpp"

namespace listener_core {

inline constexpr std::string_view kCleanupDeferredText = "Cleanup is deferred while the recording is in use";

using PendingCleanup = std::unordered_map<std::string, CleanupKind>;

std::string cleanup_outcome_message(CleanupKind kind, const std::optional<std::string>& failure);
void report_cleanup_outcome(ListenerRuntime& runtime, const std::string& session_id, CleanupKind kind,
                            const std::optional<std::string>& failure);
// The walk's outcome recorder: keeps failed sessions pending and reports each outcome.
void record_cleanup_outcome(PendingCleanup& pending, ListenerRuntime& runtime, const std::string& session_id,
                            CleanupKind kind, const std::optional<ChunkError>& error);

struct CleanupWalkResult {
  std::expected<bool, std::string> walk;  // deferred deletion, or the first error
  PendingCleanup pending;
};
CleanupWalkResult cleanup_sessions_blocking(PendingCleanup pending, ListenerRuntime& runtime,
                                            const std::set<std::string>& in_use, const AudioLengthDecoder& decode,
                                            const SessionFolderRecovery& recover_folder = {});

struct CleanupPassResult {
  bool retry = false;
  PendingCleanup pending;
};
async::Task<CleanupPassResult> run_session_cleanup(std::shared_ptr<ListenerRuntime> runtime,
                                                   std::set<std::string> in_use, PendingCleanup previous,
                                                   AudioLengthDecoder decode, SessionFolderRecovery recover_folder = {});

}  // namespace listener_core
