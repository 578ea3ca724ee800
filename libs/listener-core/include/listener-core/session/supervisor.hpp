#pragma once
// The session supervisor: one actor per capture session, named "session_supervisor_<id>". It starts the
// recorder and the source (and the listener when live transcription runs), restarts a failing source
// with back-off within a fixed window, retries a lost recorder every 5 s, and stops its children in the
// order source, listener, recorder. A session whose audio saving was interrupted ends with the first
// interruption's text as its stop reason (the front end's `stopped` error) rather than none.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <actor/actor.hpp>
#include <actor/actor_ref.hpp>

#include "listener-core/session/children.hpp"
#include "listener-core/session/restart.hpp"
#include "listener-core/session/types.hpp"

namespace listener_core {

inline constexpr std::string_view kSupervisorTarget = "listener_core::actors::session::supervisor";
inline constexpr std::string_view kChildrenTarget = "listener_core::actors::session::supervisor::children";

inline constexpr async::Duration kChildStopLimit = 30s;
// The recorder returns from its stop once its files are closed; a file system that hangs must not keep
// the session finalizing for ever.
inline constexpr async::Duration kRecorderStopLimit = 120s;
inline constexpr async::Duration kRecorderRetryDelay = 5s;
inline constexpr async::Duration kPrepareRefreshLimit = 500ms;

inline std::string session_supervisor_name(const std::string& session_id) { return "session_supervisor_" + session_id; }

struct SupervisorStop {};
struct RetryListener {};
struct RetryRecorder {};
// A new key, a new address of the provider, or both; an empty key or no address leaves that part as it
// is. Either change lets a listener that is not running try again at once.
struct UpdateCredentials {
  ApiKey api_key;
  std::optional<std::string> base_url;
};
struct UpdateConfig {
  CaptureConfigUpdate update;
};
using SessionSupervisorMsg = std::variant<SupervisorStop, RetryListener, RetryRecorder, UpdateCredentials, UpdateConfig>;
using SupervisorRef = actor::ActorRef<SessionSupervisorMsg>;

// What the supervisor is spawned with: the session's arguments and how to spawn its children.
struct SupervisorSpawnArgs {
  SessionSupervisorArgs args;
  std::shared_ptr<const SessionChildren> children;
};

struct SessionSupervisorState {
  SessionSupervisorArgs args;
  std::shared_ptr<const SessionChildren> children;
  RestartTracker source_restarts;
  RestartTracker recorder_restarts;
  std::optional<SourceRef> source;
  std::optional<ListenerRef> listener;
  std::optional<actor::ActorCell> recorder;
  std::uint64_t listener_retry_attempts = 0;
  async::TimePoint listener_started_at{};  // when the running listener was stored
  TranscriptionMode requested_transcription_mode = TranscriptionMode::batch;
  // The first "audio_storage_unavailable: ..." of the session: a user's stop ends with it as its reason.
  std::optional<std::string> audio_interruption;
  bool listener_unavailable = true;
  bool live_transcription_active = false;
  bool stopping = false;
};

class SessionSupervisor : public actor::Actor<SessionSupervisorMsg, SessionSupervisorState, SupervisorSpawnArgs> {
 public:
  async::Task<actor::Result<SessionSupervisorState>> on_start(SupervisorRef self, SupervisorSpawnArgs args) override;
  async::Task<actor::Result<>> after_start(SupervisorRef self, SessionSupervisorState& state) override;
  async::Task<actor::Result<>> handle(SupervisorRef self, SessionSupervisorMsg message,
                                      SessionSupervisorState& state) override;
  async::Task<actor::Result<>> handle_supervision(SupervisorRef self, actor::SupervisionEvent event,
                                                  SessionSupervisorState& state) override;
  async::Task<actor::Result<>> on_stop(SupervisorRef self, SessionSupervisorState& state) override;
};

// ---- building blocks, exposed for the tests and for the later listener handling

ListenerTarget listener_target_for(const SessionSupervisorState& state);
void attach_listener_to_source(const SessionSupervisorState& state);
void update_source_recorder(const SessionSupervisorState& state);
async::Task<double> prepare_source_refresh(const SessionSupervisorState& state);

// Stops one child with `reason` and waits at most `limit`; WARN `child_stop_and_wait_failed` otherwise.
async::Task<void> child_stop_and_wait(actor::ActorCell child, std::string reason, std::string label);
// Source, then listener, then recorder, each awaited; slots are emptied as they go.
async::Task<void> stop_children_in_order(SessionSupervisorState& state, std::string reason);

async::Task<SpawnResult<actor::ActorCell>> spawn_recorder(const SupervisorRef& self, const SessionSupervisorState& state);
async::Task<SpawnResult<SourceRef>> spawn_source(const SupervisorRef& self, const SessionSupervisorState& state,
                                                 std::optional<actor::ActorCell> recorder, ListenerTarget target);
async::Task<SpawnResult<ListenerRef>> spawn_listener(const SupervisorRef& self, const SessionSupervisorState& state,
                                                     std::optional<double> start_offset_secs);

async::Task<bool> source_restart_with_backoff(SupervisorRef self, SessionSupervisorState& state, bool counted);
async::Task<bool> respawn_recorder(SupervisorRef self, SessionSupervisorState& state);
async::Task<void> supervisor_meltdown(SupervisorRef self, SessionSupervisorState& state);

}  // namespace listener_core
