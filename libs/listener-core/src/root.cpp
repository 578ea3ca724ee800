#include "listener-core/root/root.hpp"

#include <actor/spawn.hpp>
#include <audio-actual/raw_recovery.hpp>
#include <base/log.hpp>

#include "listener-core/root/live_mode.hpp"
#include "listener-core/source/source.hpp"
#include "listener-core/session/lifecycle.hpp"

namespace listener_core {

namespace {

using Kind = actor::SupervisionEvent::Kind;

void schedule_cleanup(const RootRef& self, RootState& state) {
  if (state.cleanup_scheduled) return;
  state.cleanup_scheduled = true;
  self.send_after(kCleanupDelay, CleanupSessions{});
}

void clear_stale_supervisors(RootState& state) {
  if (state.active_supervisor && state.active_supervisor->is_stopped()) {
    const auto id = std::exchange(state.active_session_id, std::nullopt).value_or("");
    base::log::warn(kRootTarget, "clearing_stale_active_session_supervisor", {{"session_id", id}});
    state.active_supervisor.reset();
  }
  for (auto it = state.finalizing.begin(); it != state.finalizing.end();) {
    if (it->second.is_stopped()) {
      base::log::warn(kRootTarget, "clearing_stale_finalizing_session_supervisor", {{"session_id", it->first}});
      it = state.finalizing.erase(it);
    } else {
      ++it;
    }
  }
}

async::Task<std::expected<void, StartSessionError>> start_session(RootRef self, RootState& state,
                                                                  SessionParams params) {
  const std::string id = params.session_id;
  clear_stale_supervisors(state);
  if (state.active_supervisor) {
    base::log::warn(kRootTarget, "session_already_running", {{kSessionIdField, id}});
    co_return std::unexpected(StartSessionError::SessionActive);
  }
  if (state.finalizing.contains(id)) {
    base::log::warn(kRootTarget, "session_is_still_finalizing", {{kSessionIdField, id}});
    co_return std::unexpected(StartSessionError::SessionActive);
  }
  // The id names the session's directory: refuse anything that could leave the sessions directory.
  if (!is_valid_session_id(id)) {
    base::log::error(kRootTarget, "failed_to_start_session", {{"error.message", "invalid session id"}});
    co_return std::unexpected(StartSessionError::StartFailed);
  }
  const auto requested = params.transcription_mode;
  const auto effective = effective_transcription_mode(params, state.children && state.children->has_listener());
  params.transcription_mode = effective;
  set_session_scope_tags(params);

  auto base_dir = state.runtime->runtime_base_dir();
  if (!base_dir) {
    base::log::error(kRootTarget, "failed_to_resolve_sessions_dir",
                     {{kSessionIdField, id}, {"error.message", base_dir.error()}});
    clear_session_scope_tags();
    co_return std::unexpected(StartSessionError::SessionsDirUnavailable);
  }

  SupervisorSpawnArgs spawn_args;
  spawn_args.args.params = std::move(params);
  spawn_args.args.sessions_dir = *base_dir / "sessions";
  spawn_args.args.started = async::Clock::global().now();
  spawn_args.args.runtime = state.runtime;
  spawn_args.args.audio_provider = state.audio_provider;
  spawn_args.args.listener_shared = std::make_shared<ListenerShared>();
  spawn_args.args.started_at = std::chrono::system_clock::now();
  spawn_args.args.requested_transcription_mode = requested;
  spawn_args.children = state.children;

  const actor::ActorCell root = self;
  auto spawned = co_await actor::spawn_linked(session_supervisor_name(id), SessionSupervisor{}, std::move(spawn_args), root);
  if (!spawned) {
    base::log::error(kRootTarget, "failed_to_start_session",
                     {{kSessionIdField, id}, {"error.message", spawned.error().to_string()}});
    clear_session_scope_tags();
    if (const auto* failed = capture_open_failure(spawned.error()))
      co_return std::unexpected(StartSessionError(StartSessionError::CaptureOpenFailed, failed->reason));
    co_return std::unexpected(StartSessionError::StartFailed);
  }
  if (spawned->actor.is_stopped()) {
    clear_session_scope_tags();
    co_return std::unexpected(StartSessionError::StartFailed);
  }
  state.active_session_id = id;
  state.active_supervisor = spawned->actor;
  state.runtime->runtime_emit_lifecycle(SessionActive{id, std::nullopt, requested, effective});
  base::log::info(kRootTarget, "session_started", {{kSessionIdField, id}});
  co_return std::expected<void, StartSessionError>{};
}

void stop_session(RootState& state) {
  auto supervisor = std::exchange(state.active_supervisor, std::nullopt);
  if (!supervisor) return;
  const auto id = std::exchange(state.active_session_id, std::nullopt).value_or("");
  state.finalizing.insert_or_assign(id, *supervisor);
  base::log::info(kRootTarget, "session_finalizing", {{kSessionIdField, id}});
  state.runtime->runtime_emit_lifecycle(SessionFinalizing{id});
  if (auto sent = supervisor->cast(SupervisorStop{}); !sent) {
    base::log::warn(kRootTarget, "failed_to_cast_session_shutdown_falling_back_to_stop",
                    {{kSessionIdField, id}, {"error", sent.error().to_string()}});
    supervisor->stop("session_stop_cast_failed");
  }
}

void update_session_config(RootState& state, CaptureConfigUpdate update) {
  if (!state.active_supervisor || state.active_session_id != update.session_id) return;
  const auto id = update.session_id;
  UpdateConfig message{std::move(update)};
  if (auto sent = state.active_supervisor->cast(std::move(message)); !sent) {
    base::log::warn(kRootTarget, "failed_to_cast_session_config_update",
                    {{kSessionIdField, id}, {"error", sent.error().to_string()}});
  }
}

}  // namespace

std::string_view start_session_error_name(const StartSessionError& error) {
  switch (error.kind) {
    case StartSessionError::SessionActive: return "SessionActive";
    case StartSessionError::SessionsDirUnavailable: return "SessionsDirUnavailable";
    case StartSessionError::StartFailed: return "StartFailed";
    case StartSessionError::CaptureOpenFailed: return "CaptureOpenFailed";
  }
  return "StartFailed";
}

RootSnapshot root_snapshot(const RootState& state) {
  RootSnapshot snapshot;
  for (const auto& [id, supervisor] : state.finalizing) snapshot.finalizing_session_ids.push_back(id);
  if (state.active_supervisor) snapshot.active_session_id = state.active_session_id;
  if (state.active_supervisor && state.active_session_id) {
    snapshot.state = RootCaptureState::Active;
  } else if (!state.finalizing.empty()) {
    snapshot.state = RootCaptureState::Finalizing;
  } else {
    snapshot.state = RootCaptureState::Inactive;
  }
  return snapshot;
}

async::Task<actor::Result<RootState>> RootActor::on_start(RootRef self, RootArgs args) {
  RootState state;
  state.runtime = std::move(args.runtime);
  state.audio_provider = std::move(args.audio_provider);
  state.children = std::move(args.children);
  state.decode_audio_length = args.decode_audio_length ? std::move(args.decode_audio_length)
                                                      : AudioLengthDecoder(&listener_core::decode_audio_length);
  // The raw tap's leftovers only in this first pass: no capture of this process has written yet, while a
  // later pass may meet a folder whose raw-tap writers are still finishing their last segment.
  std::set<std::string> none_in_use;
  PendingCleanup nothing_pending;
  SessionFolderRecovery recover_raw_segments = &audio_actual::finish_interrupted_raw_segments;
  auto pass = co_await run_session_cleanup(state.runtime, std::move(none_in_use), std::move(nothing_pending),
                                           state.decode_audio_length, std::move(recover_raw_segments));
  state.pending_cleanup = std::move(pass.pending);
  state.cleanup_scheduled = pass.retry;
  if (pass.retry) self.send_after(kCleanupDelay, CleanupSessions{});
  co_return state;
}

async::Task<actor::Result<>> RootActor::handle(RootRef self, RootMsg message, RootState& state) {
  if (std::holds_alternative<CleanupSessions>(message)) {
    std::set<std::string> in_use;
    for (const auto& [id, supervisor] : state.finalizing) in_use.insert(id);
    if (state.active_session_id) in_use.insert(*state.active_session_id);
    PendingCleanup previous = std::exchange(state.pending_cleanup, PendingCleanup{});
    auto pass = co_await run_session_cleanup(state.runtime, std::move(in_use), std::move(previous),
                                             state.decode_audio_length);
    state.pending_cleanup = std::move(pass.pending);
    state.cleanup_scheduled = pass.retry;
    if (pass.retry) self.send_after(kCleanupDelay, CleanupSessions{});
  } else if (auto* start = std::get_if<StartSession>(&message)) {
    auto outcome = co_await start_session(self, state, std::move(start->params));
    (void)std::move(start->reply).send(outcome);
  } else if (auto* update = std::get_if<UpdateSessionConfig>(&message)) {
    update_session_config(state, std::move(update->update));
    (void)std::move(update->reply).send(std::monostate{});
  } else if (auto* stop = std::get_if<StopSession>(&message)) {
    stop_session(state);
    (void)std::move(stop->reply).send(std::monostate{});
  } else if (auto* get_state = std::get_if<GetState>(&message)) {
    (void)std::move(get_state->reply).send(root_snapshot(state).state);
  } else if (auto* get_snapshot = std::get_if<GetSnapshot>(&message)) {
    (void)std::move(get_snapshot->reply).send(root_snapshot(state));
  }
  co_return actor::Result<>{};
}

async::Task<actor::Result<>> RootActor::handle_supervision(RootRef self, actor::SupervisionEvent event,
                                                           RootState& state) {
  if (event.kind == Kind::started) co_return actor::Result<>{};
  const bool failed = event.kind == Kind::failed;
  std::optional<std::string> text = failed ? std::optional<std::string>(event.error ? event.error->to_string() : "")
                                           : event.reason;
  std::optional<std::string> ended;
  if (state.active_supervisor && state.active_supervisor->id() == event.child.id()) {
    ended = std::exchange(state.active_session_id, std::nullopt).value_or("");
    base::log::emit(failed ? base::log::Level::warn : base::log::Level::info, kRootTarget,
                    failed ? "active_session_supervisor_failed" : "active_session_supervisor_terminated",
                    {{kSessionIdField, *ended}, {"reason", text.value_or("")}});
    state.active_supervisor.reset();
  } else {
    for (auto it = state.finalizing.begin(); it != state.finalizing.end(); ++it) {
      if (it->second.id() != event.child.id()) continue;
      ended = it->first;
      base::log::emit(failed ? base::log::Level::warn : base::log::Level::info, kRootTarget,
                      failed ? "finalizing_session_supervisor_failed" : "finalizing_session_supervisor_terminated",
                      {{kSessionIdField, *ended}, {"reason", text.value_or("")}});
      state.finalizing.erase(it);
      break;
    }
  }
  if (ended) {
    auto base_dir = state.runtime->runtime_base_dir();
    const auto sessions_dir = base_dir ? *base_dir / "sessions" : std::filesystem::temp_directory_path();
    log_session_stopped(*state.runtime, sessions_dir, *ended, text, !state.active_session_id.has_value());
  }
  schedule_cleanup(self, state);
  co_return actor::Result<>{};
}

}  // namespace listener_core
