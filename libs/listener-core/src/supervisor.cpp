#include "listener-core/session/supervisor.hpp"

#include <algorithm>
#include <cmath>

#include <base/log.hpp>

#include "listener-core/recorder/disk.hpp"
#include "listener-core/session/lifecycle.hpp"
#include "listener-core/session/listener_failure.hpp"
#include "listener-core/source/source.hpp"

namespace listener_core {

namespace {

using Kind = actor::SupervisionEvent::Kind;

const std::string& sid(const SessionSupervisorState& state) { return state.args.params.session_id; }

void emit_audio_error(const SessionSupervisorState& state, std::string text) {
  state.args.runtime->runtime_emit_error(AudioError{sid(state), std::move(text), std::nullopt, false});
}

// Audio saving stopped for a while: the page hears of it now, and the session's stop reports the first
// such interruption.
void report_audio_interruption(SessionSupervisorState& state, std::string text) {
  if (!state.audio_interruption) state.audio_interruption = text;
  emit_audio_error(state, std::move(text));
}

double seconds_since(async::TimePoint start) {
  return std::chrono::duration<double>(async::Clock::global().now() - start).count();
}

RecorderArgs recorder_args(const SessionSupervisorArgs& args) {
  RecorderArgs out;
  out.name = recorder_name(args.params.session_id);
  out.sessions_dir = args.sessions_dir;
  out.session_id = args.params.session_id;
  out.runtime = args.runtime;
  const auto since_epoch = args.started_at.time_since_epoch();
  out.capture_started_at_ms =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const auto elapsed = async::Clock::global().now() - args.started;
  out.start_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  out.retain_audio = args.params.retain_audio.value_or(true);
  return out;
}

// The first listener target follows the session's mode.
ListenerTarget initial_listener_target(const SessionSupervisorArgs& args) {
  return ListenerTarget{args.params.transcription_mode == TranscriptionMode::live ? ListenerTargetKind::Detached
                                                                                   : ListenerTargetKind::Disabled,
                        std::nullopt};
}

void listener_started(SessionSupervisorState& state, ListenerRef listener) {
  state.listener = std::move(listener);
  state.listener_started_at = async::Clock::global().now();
  state.listener_unavailable = false;
  state.live_transcription_active = true;
  attach_listener_to_source(state);
}

bool same_child(const actor::ActorCell& child, const std::optional<actor::ActorCell>& slot) {
  return slot && slot->id() == child.id();
}

}  // namespace

// ---- wiring

ListenerTarget listener_target_for(const SessionSupervisorState& state) {
  if (state.listener) return ListenerTarget{ListenerTargetKind::Attached, state.listener};
  if (state.live_transcription_active) return ListenerTarget{ListenerTargetKind::Detached, std::nullopt};
  return ListenerTarget{ListenerTargetKind::Disabled, std::nullopt};
}

void attach_listener_to_source(const SessionSupervisorState& state) {
  if (!state.source) return;
  if (auto sent = state.source->cast(SetListener{listener_target_for(state)}); !sent) {
    base::log::warn(kChildrenTarget, "failed_to_attach_listener_to_source",
                    {{kSessionIdField, sid(state)}, {"error", sent.error().to_string()}});
  }
}

void update_source_recorder(const SessionSupervisorState& state) {
  if (!state.source) return;
  if (auto sent = state.source->cast(SetRecorder{state.recorder}); !sent) {
    base::log::warn(kChildrenTarget, "failed_to_update_source_recorder",
                    {{kSessionIdField, sid(state)}, {"error", sent.error().to_string()}});
  }
}

async::Task<double> prepare_source_refresh(const SessionSupervisorState& state) {
  if (!state.source) co_return 0.0;
  const SourceRef source = *state.source;
  auto build = [](actor::ReplyPort<double> port) { return SourceMsg{PrepareListenerRefresh{std::move(port)}}; };
  auto reply = co_await source.call<double>(build, kPrepareRefreshLimit);
  if (reply) co_return *reply;
  base::log::warn(kChildrenTarget, "failed_to_prepare_listener_refresh",
                  {{kSessionIdField, sid(state)}, {"error", reply.error().to_string()}});
  attach_listener_to_source(state);
  co_return 0.0;
}

// ---- stopping

async::Task<void> child_stop_and_wait(actor::ActorCell child, std::string reason, std::string label) {
  base::log::debug(kChildrenTarget, "stopping_child", {{"child", label}, {"reason", reason}});
  auto stopped = co_await child.stop_and_wait(std::move(reason), kChildStopLimit);
  if (!stopped) {
    base::log::warn(kChildrenTarget, "child_stop_and_wait_failed",
                    {{"error", stopped.error().to_string()}, {"child", label}});
  }
}

async::Task<void> stop_children_in_order(SessionSupervisorState& state, std::string reason) {
  if (auto source = std::exchange(state.source, std::nullopt)) {
    co_await child_stop_and_wait(*source, reason, "source");
  }
  if (auto listener = std::exchange(state.listener, std::nullopt)) {
    co_await child_stop_and_wait(*listener, reason, "listener");
  }
  if (auto recorder = std::exchange(state.recorder, std::nullopt)) {
    base::log::debug(kChildrenTarget, "stopping_child", {{"child", "recorder"}, {"reason", reason}});
    auto stopped = co_await recorder->stop_and_wait(reason, kRecorderStopLimit);
    if (stopped) co_return;
    if (stopped.error().kind == actor::MessagingError::Kind::timed_out) {
      // The recorder keeps its stop request and closes its files when the file system comes back; the
      // next start-up walk finishes what it left behind.
      base::log::error(kChildrenTarget, "recorder_stop_timed_out",
                       {{kSessionIdField, sid(state)}, {"timeout_ms", std::int64_t{120000}}});
      report_audio_interruption(state, "audio_storage_unavailable: the recording did not close within 2 minutes");
    } else {
      base::log::warn(kChildrenTarget, "recorder_stop_failed", {{"error", stopped.error().to_string()}});
    }
  }
}

// ---- spawning

async::Task<SpawnResult<actor::ActorCell>> spawn_recorder(const SupervisorRef& self,
                                                          const SessionSupervisorState& state) {
  const actor::ActorCell supervisor = self;
  auto args = recorder_args(state.args);
  co_return co_await state.children->spawn_recorder(supervisor, std::move(args));
}

// `recording`: a recorder runs, or is about to start, so the raw tap writes into the session's folder.
async::Task<SpawnResult<SourceRef>> spawn_source(const SupervisorRef& self, const SessionSupervisorState& state,
                                                 std::optional<actor::ActorCell> recorder, ListenerTarget target,
                                                 bool recording) {
  const auto& params = state.args.params;
  SourceArgs args;
  args.name = source_name(params.session_id);
  if (recording && params.retain_audio.value_or(true)) {
    args.session_dir = resolve_session_dir(state.args.sessions_dir, params.session_id);
  }
  args.mic_device = params.mic_device;
  args.onboarding = params.onboarding;
  args.runtime = state.args.runtime;
  args.audio_provider = state.args.audio_provider;
  args.recorder = std::move(recorder);
  args.session_id = params.session_id;
  args.listener = std::move(target);
  const actor::ActorCell supervisor = self;
  co_return co_await state.children->spawn_source(supervisor, std::move(args));
}

async::Task<SpawnResult<ListenerRef>> spawn_listener(const SupervisorRef& self, const SessionSupervisorState& state,
                                                     std::optional<double> start_offset_secs) {
  const auto& a = state.args;
  const auto& p = a.params;
  if (!state.children->spawn_listener) {
    co_return std::unexpected(actor::SpawnError{actor::SpawnError::Kind::start_failed, listener_name(p.session_id),
                                                actor::Error("no live listener is available")});
  }
  ListenerArgs args;
  args.name = listener_name(p.session_id);
  args.start_offset_secs = start_offset_secs;
  args.languages = p.languages;
  args.model = p.model;
  args.base_url = p.base_url;
  args.api_key = p.api_key;
  args.keywords = p.keywords;
  args.session_id = p.session_id;
  args.participant_human_ids = p.participant_human_ids;
  args.speaker_assignments = p.speaker_assignments;
  args.self_human_id = p.self_human_id;
  args.started = a.started;
  args.runtime = a.runtime;
  args.listener_shared = a.listener_shared;
  args.started_at = a.started_at;
  args.onboarding = p.onboarding;
  args.transcription_mode = p.transcription_mode;
  if (p.onboarding) args.onboarding_flag = true;
  const actor::ActorCell supervisor = self;
  co_return co_await state.children->spawn_listener(supervisor, std::move(args));
}

// ---- restarts

async::Task<bool> source_restart_with_backoff(SupervisorRef self, SessionSupervisorState& state, bool counted) {
  if (counted) {
    if (!restart_window_record(state.source_restarts, SOURCE_RESTART_POLICY)) co_return false;
    const auto count = state.source_restarts.count;
    const auto backoff = std::chrono::seconds(1LL << std::min<std::uint32_t>(count - 1, 2));
    base::log::info(kChildrenTarget, "source_restart_backoff",
                    {{kSessionIdField, sid(state)},
                     {"restart_count", count},
                     {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(backoff).count()}});
    co_await async::sleep(backoff);
  }
  const auto recorder = state.recorder;
  const auto target = listener_target_for(state);
  std::function<async::Task<SpawnResult<SourceRef>>()> attempt = [&state, self, recorder, target]() {
    return spawn_source(self, state, recorder, target, recorder.has_value());
  };
  auto source = co_await spawn_with_retry<SourceRef>(SPAWN_RETRY_POLICY, attempt);
  if (!source) co_return false;
  state.source = std::move(*source);
  co_return true;
}

async::Task<bool> respawn_recorder(SupervisorRef self, SessionSupervisorState& state) {
  if (!restart_window_record(state.recorder_restarts, RECORDER_RESTART_POLICY)) co_return false;
  std::function<async::Task<SpawnResult<actor::ActorCell>>()> attempt = [&state, self]() {
    return spawn_recorder(self, state);
  };
  auto recorder = co_await spawn_with_retry<actor::ActorCell>(SPAWN_RETRY_POLICY, attempt);
  if (!recorder) co_return false;
  state.recorder = std::move(*recorder);
  update_source_recorder(state);
  co_return true;
}

async::Task<void> supervisor_meltdown(SupervisorRef self, SessionSupervisorState& state) {
  state.stopping = true;
  co_await stop_children_in_order(state, "meltdown");
  self.stop("restart_limit_exceeded");
}

// ---- the actor

async::Task<actor::Result<SessionSupervisorState>> SessionSupervisor::on_start(SupervisorRef self,
                                                                               SupervisorSpawnArgs spawn) {
  SessionSupervisorState state;
  state.args = std::move(spawn.args);
  state.children = std::move(spawn.children);
  restart_window_reset(state.source_restarts);
  restart_window_reset(state.recorder_restarts);
  state.requested_transcription_mode = state.args.requested_transcription_mode;
  const bool live = state.args.params.transcription_mode == TranscriptionMode::live;
  state.listener_unavailable = !live;
  state.live_transcription_active = live;

  // The capture opens first: a session whose devices do not open does not start, and writes nothing.
  // The recorder follows; the frames captured meanwhile wait for it in the source's recorder backlog.
  auto target = initial_listener_target(state.args);
  auto source = co_await spawn_source(self, state, std::nullopt, std::move(target), true);
  if (!source) {
    if (const auto* failed = capture_open_failure(source.error())) co_return std::unexpected(actor::Error(*failed));
    co_return std::unexpected(actor::Error(source.error()));
  }
  state.source = std::move(*source);

  auto recorder = co_await spawn_recorder(self, state);
  if (recorder) {
    state.recorder = std::move(*recorder);
    update_source_recorder(state);
  } else {
    report_audio_interruption(state, "audio_storage_unavailable: " + recorder.error().to_string());
    self.send_after(kRecorderRetryDelay, RetryRecorder{});
  }
  co_return state;
}

async::Task<actor::Result<>> SessionSupervisor::after_start(SupervisorRef self, SessionSupervisorState& state) {
  if (state.listener_unavailable) co_return actor::Result<>{};
  auto listener = co_await spawn_listener(self, state, std::nullopt);
  if (listener) {
    listener_started(state, std::move(*listener));
  } else {
    base::log::warn(kSupervisorTarget, "listener_spawn_failed",
                    {{kSessionIdField, sid(state)}, {"message", "listener_spawn_failed"},
                     {"error", listener.error().to_string()}});
    auto retry_after = retry_after_of(listener.error());
    auto error = degraded_error_from_spawn_error(state, listener.error());
    co_await handle_listener_failure(self, state, std::move(error), retry_after);
  }
  co_return actor::Result<>{};
}

namespace {

async::Task<void> refresh_listener(SupervisorRef self, SessionSupervisorState& state) {
  double replayed = 0.0;
  if (auto old = std::exchange(state.listener, std::nullopt)) {
    replayed = co_await prepare_source_refresh(state);
    co_await child_stop_and_wait(*old, "config_update", "listener");
  }
  const double offset = std::max(0.0, seconds_since(state.args.started) - replayed);
  auto listener = co_await spawn_listener(self, state, offset);
  if (listener) {
    listener_started(state, std::move(*listener));
    co_return;
  }
  base::log::warn(kSupervisorTarget, "listener_refresh_failed",
                  {{kSessionIdField, sid(state)}, {"message", "listener_refresh_failed"},
                   {"error", listener.error().to_string()}});
  auto retry_after = retry_after_of(listener.error());
  auto error = degraded_error_from_spawn_error(state, listener.error());
  co_await handle_listener_failure(self, state, std::move(error), retry_after);
}

async::Task<void> retry_recorder(SupervisorRef self, SessionSupervisorState& state) {
  if (state.stopping || state.recorder) co_return;
  restart_window_reset_if_quiet(state.recorder_restarts, RECORDER_RESTART_POLICY);
  const bool respawned = co_await respawn_recorder(self, state);
  if (!respawned) self.send_after(kRecorderRetryDelay, RetryRecorder{});
}

async::Task<void> update_config(SupervisorRef self, SessionSupervisorState& state, CaptureConfigUpdate update) {
  auto& params = state.args.params;
  if (update.session_id != params.session_id) co_return;
  const bool refresh = !state.listener_unavailable && update.languages != params.languages;
  params.languages = std::move(update.languages);
  params.participant_human_ids = std::move(update.participant_human_ids);
  params.self_human_id = std::move(update.self_human_id);
  params.speaker_assignments = std::move(update.speaker_assignments);
  if (refresh) {
    co_await refresh_listener(self, state);
    co_return;
  }
  if (!state.listener) co_return;
  ListenerConfigUpdate message{params.languages, params.participant_human_ids, params.self_human_id,
                               params.speaker_assignments};
  if (auto sent = state.listener->cast(std::move(message)); !sent) {
    base::log::warn(kSupervisorTarget, "failed_to_cast_listener_config_update",
                    {{kSessionIdField, sid(state)}, {"message", "failed_to_cast_listener_config_update"},
                     {"error", sent.error().to_string()}});
  }
}

}  // namespace

async::Task<actor::Result<>> SessionSupervisor::handle(SupervisorRef self, SessionSupervisorMsg message,
                                                       SessionSupervisorState& state) {
  if (std::holds_alternative<SupervisorStop>(message)) {
    state.stopping = true;
    co_await stop_children_in_order(state, "session_stop");
    self.stop(state.audio_interruption);
  } else if (std::holds_alternative<RetryListener>(message)) {
    co_await on_listener_reconnected(self, state);
  } else if (std::holds_alternative<RetryRecorder>(message)) {
    co_await retry_recorder(self, state);
  } else if (auto* credentials = std::get_if<UpdateCredentials>(&message)) {
    auto& params = state.args.params;
    const bool new_key = !credentials->api_key.empty() && credentials->api_key != params.api_key;
    const bool new_address =
        credentials->base_url && !credentials->base_url->empty() && *credentials->base_url != params.base_url;
    if (!new_key && !new_address) co_return actor::Result<>{};
    if (new_key) params.api_key = std::move(credentials->api_key);
    if (new_address) params.base_url = std::move(*credentials->base_url);
    if (!state.listener && !state.stopping) {
      state.listener_retry_attempts = 0;
      co_await on_listener_reconnected(self, state);
    }
  } else if (auto* config = std::get_if<UpdateConfig>(&message)) {
    co_await update_config(self, state, std::move(config->update));
  }
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> SessionSupervisor::handle_supervision(SupervisorRef self, actor::SupervisionEvent event,
                                                                   SessionSupervisorState& state) {
  restart_window_reset_if_quiet(state.source_restarts, SOURCE_RESTART_POLICY);
  restart_window_reset_if_quiet(state.recorder_restarts, RECORDER_RESTART_POLICY);
  if (state.stopping || event.kind == Kind::started) co_return actor::Result<>{};
  const bool failed = event.kind == Kind::failed;
  const std::string error_text = event.error ? event.error->to_string() : std::string();
  const auto& id = sid(state);

  const std::optional<actor::ActorCell> source_cell =
      state.source ? std::optional<actor::ActorCell>(*state.source) : std::nullopt;
  const std::optional<actor::ActorCell> listener_cell =
      state.listener ? std::optional<actor::ActorCell>(*state.listener) : std::nullopt;

  if (same_child(event.child, source_cell)) {
    bool counted = true;
    if (failed) {
      base::log::warn(kSupervisorTarget, "source_failed_attempting_restart", {{kSessionIdField, id}, {"error", error_text}});
    } else {
      base::log::info(kSupervisorTarget, "source_terminated_attempting_restart",
                      {{kSessionIdField, id}, {"reason", event.reason.value_or("")}});
      counted = event.reason != "device_change";
    }
    state.source.reset();
    const bool restarted = co_await source_restart_with_backoff(self, state, counted);
    if (!restarted) {
      base::log::error(kSupervisorTarget, "source_restart_limit_exceeded_meltdown", {{kSessionIdField, id}});
      co_await supervisor_meltdown(self, state);
    }
  } else if (same_child(event.child, listener_cell)) {
    forget_ended_listener(state);
    DegradedError error;
    if (failed) {
      base::log::info(kSupervisorTarget, "listener_failed", {{kSessionIdField, id}, {"error", error_text}});
      error = DegradedError::stream_error(error_text);
    } else {
      base::log::info(kSupervisorTarget, "listener_terminated", {{kSessionIdField, id}, {"reason", event.reason.value_or("")}});
      error = degraded_error_from_reason(event.reason);
    }
    co_await handle_listener_failure(self, state, std::move(error), std::nullopt);
  } else if (same_child(event.child, state.recorder)) {
    std::string cause;
    if (failed) {
      base::log::warn(kSupervisorTarget, "recorder_failed_attempting_restart", {{kSessionIdField, id}, {"error", error_text}});
      cause = error_text;
    } else {
      base::log::info(kSupervisorTarget, "recorder_terminated_attempting_restart",
                      {{kSessionIdField, id}, {"reason", event.reason.value_or("")}});
      cause = event.reason.value_or("Audio saving stopped");
    }
    state.recorder.reset();
    update_source_recorder(state);
    report_audio_interruption(state, "audio_storage_unavailable: " + cause);
    self.send_after(kRecorderRetryDelay, RetryRecorder{});
  } else {
    base::log::warn(kSupervisorTarget, failed ? "unknown_child_failed" : "unknown_child_terminated", {{kSessionIdField, id}});
  }
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> SessionSupervisor::on_stop(SupervisorRef, SessionSupervisorState& state) {
  co_await stop_children_in_order(state, "session_stop");
  if (state.args.params.retain_audio.value_or(true)) co_return actor::Result<>{};
  // Only a folder inside the sessions directory is ever purged.
  const auto session_dir = resolve_session_dir(state.args.sessions_dir, sid(state));
  if (!session_dir) co_return actor::Result<>{};
  const auto dir = *session_dir;
  auto purge = [dir] { return purge_session_audio(dir); };
  std::expected<void, ChunkError> purged;
  try {
    purged = co_await async::run_blocking(purge);
  } catch (const std::exception& e) {
    co_return std::unexpected(actor::Error(std::string("audio deletion job failed: ") + e.what()));
  }
  if (!purged) {
    std::string message = "audio_deletion_failed: " + purged.error().to_string();
    emit_audio_error(state, message);
    co_return std::unexpected(actor::Error(std::move(message)));
  }
  co_return actor::Result<>{};
}

}  // namespace listener_core
