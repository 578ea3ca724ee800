#include "listener-core/root/cleanup.hpp"

#include <exception>

#include <base/log.hpp>

namespace listener_core {

namespace {
constexpr std::string_view kRootCleanupTarget = "listener_core::actors::root";
}

std::string cleanup_outcome_message(CleanupKind kind, const std::optional<std::string>& failure) {
  const std::string word = kind == CleanupKind::Deletion ? "deletion" : "recovery";
  if (!failure) return "audio_" + word + "_completed";
  return "audio_" + word + "_failed: " + *failure;
}

void report_cleanup_outcome(ListenerRuntime& runtime, const std::string& session_id, CleanupKind kind,
                            const std::optional<std::string>& failure) {
  runtime.runtime_emit_error(AudioError{session_id, cleanup_outcome_message(kind, failure), std::nullopt, false});
}

void record_cleanup_outcome(PendingCleanup& pending, ListenerRuntime& runtime, const std::string& session_id,
                            CleanupKind kind, const std::optional<ChunkError>& error) {
  std::optional<CleanupKind> previous;
  if (auto it = pending.find(session_id); it != pending.end()) previous = it->second;
  if (error) {
    pending[session_id] = kind;
    report_cleanup_outcome(runtime, session_id, kind, error->to_string());
    return;
  }
  pending.erase(session_id);
  if (!previous && kind == CleanupKind::Recovery) return;
  report_cleanup_outcome(runtime, session_id, previous.value_or(kind), std::nullopt);
}

CleanupWalkResult cleanup_sessions_blocking(PendingCleanup pending, ListenerRuntime& runtime,
                                            const std::set<std::string>& in_use, const AudioLengthDecoder& decode,
                                            const SessionFolderRecovery& recover_folder) {
  auto base_dir = runtime.runtime_base_dir();
  if (!base_dir) return {std::unexpected(base_dir.error()), std::move(pending)};
  CleanupOutcomeRecorder record = [&](const std::string& id, CleanupKind kind, const std::optional<ChunkError>& error) {
    record_cleanup_outcome(pending, runtime, id, kind, error);
  };
  auto walked = cleanup_interrupted_captures(*base_dir / "sessions", in_use, record, decode, recover_folder);
  if (!walked) return {std::unexpected(walked.error().to_string()), std::move(pending)};
  for (auto it = pending.begin(); it != pending.end();) {
    if (in_use.contains(it->first)) {
      ++it;
      continue;
    }
    report_cleanup_outcome(runtime, it->first, it->second, std::nullopt);
    it = pending.erase(it);
  }
  return {*walked, std::move(pending)};
}

async::Task<CleanupPassResult> run_session_cleanup(std::shared_ptr<ListenerRuntime> runtime,
                                                   std::set<std::string> in_use, PendingCleanup previous,
                                                   AudioLengthDecoder decode, SessionFolderRecovery recover_folder) {
  const PendingCleanup kept = previous;
  auto job = [runtime, in_use = std::move(in_use), previous = std::move(previous), decode = std::move(decode),
              recover_folder = std::move(recover_folder)]() mutable {
    return cleanup_sessions_blocking(std::move(previous), *runtime, in_use, decode, recover_folder);
  };
  std::optional<std::string> failure;
  CleanupPassResult result;
  try {
    auto done = co_await async::run_blocking(std::move(job));
    result.pending = std::move(done.pending);
    if (!done.walk) {
      failure = done.walk.error();
    } else {
      result.retry = !result.pending.empty() || *done.walk;
    }
  } catch (const std::exception& e) {
    failure = std::string("cleanup worker failed: ") + e.what();
    result.pending = kept;
  }
  if (failure) {
    base::log::warn(kRootCleanupTarget, "capture_startup_cleanup_failed", {{"error", *failure}});
    report_cleanup_outcome(*runtime, "", CleanupKind::Deletion, failure);
    result.retry = true;
    co_return result;
  }
  report_cleanup_outcome(*runtime, "", CleanupKind::Deletion,
                         result.pending.empty() ? std::nullopt : std::optional<std::string>(kCleanupDeferredText));
  co_return result;
}

}  // namespace listener_core
