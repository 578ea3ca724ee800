#pragma once
// The root of the capture side, "listener_root_actor": at most one active session and any number of
// finalizing ones, one session supervisor per session. It never waits for a session to end: a stop
// moves the session to the finalizing set, and the supervisor's end notice removes it.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <actor/reply_port.hpp>

#include "listener-core/recorder/wav.hpp"
#include "listener-core/root/cleanup.hpp"
#include "listener-core/session/children.hpp"
#include "listener-core/session/supervisor.hpp"
#include "listener-core/session/types.hpp"

namespace listener_core {

inline constexpr std::string_view kRootTarget = "listener_core::actors::root";
inline constexpr async::Duration kCleanupDelay = 30s;

inline std::string root_actor_name() { return "listener_root_actor"; }

// Why a session did not start. CaptureOpenFailed carries the capture's error text (the source's
// CaptureOpenFailed); the other kinds carry nothing.
struct StartSessionError {
  enum class Kind { SessionActive, SessionsDirUnavailable, StartFailed, CaptureOpenFailed };
  static constexpr Kind SessionActive = Kind::SessionActive;
  static constexpr Kind SessionsDirUnavailable = Kind::SessionsDirUnavailable;
  static constexpr Kind StartFailed = Kind::StartFailed;
  static constexpr Kind CaptureOpenFailed = Kind::CaptureOpenFailed;

  StartSessionError(Kind kind, std::string detail = {})  // NOLINT(google-explicit-constructor)
      : kind(kind), detail(std::move(detail)) {}
  Kind kind;
  std::string detail;
  bool operator==(const StartSessionError&) const = default;
};
std::string_view start_session_error_name(const StartSessionError& error);

enum class RootCaptureState { Active, Inactive, Finalizing };

struct RootSnapshot {
  std::vector<std::string> finalizing_session_ids;
  std::optional<std::string> active_session_id;
  RootCaptureState state = RootCaptureState::Inactive;
};

struct CleanupSessions {};
struct StartSession {
  SessionParams params;
  actor::ReplyPort<std::expected<void, StartSessionError>> reply;
};
struct UpdateSessionConfig {
  CaptureConfigUpdate update;
  actor::ReplyPort<std::monostate> reply;
};
struct StopSession {
  actor::ReplyPort<std::monostate> reply;
};
struct GetState {
  actor::ReplyPort<RootCaptureState> reply;
};
struct GetSnapshot {
  actor::ReplyPort<RootSnapshot> reply;
};
using RootMsg = std::variant<CleanupSessions, StartSession, UpdateSessionConfig, StopSession, GetState, GetSnapshot>;
using RootRef = actor::ActorRef<RootMsg>;

struct RootArgs {
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<AudioProvider> audio_provider;
  // How sessions spawn their recorder, source and listener; without a listener every session is batch.
  std::shared_ptr<const SessionChildren> children;
  // Decodes leftover chunks of interrupted captures; empty: the audio utilities' decoder.
  AudioLengthDecoder decode_audio_length = &listener_core::decode_audio_length;
};

struct RootState {
  std::optional<std::string> active_session_id;
  std::shared_ptr<ListenerRuntime> runtime;
  std::shared_ptr<AudioProvider> audio_provider;
  std::shared_ptr<const SessionChildren> children;
  AudioLengthDecoder decode_audio_length;
  std::unordered_map<std::string, SupervisorRef> finalizing;
  PendingCleanup pending_cleanup;
  std::optional<SupervisorRef> active_supervisor;
  bool cleanup_scheduled = false;
};

class RootActor : public actor::Actor<RootMsg, RootState, RootArgs> {
 public:
  async::Task<actor::Result<RootState>> on_start(RootRef self, RootArgs args) override;
  async::Task<actor::Result<>> handle(RootRef self, RootMsg message, RootState& state) override;
  async::Task<actor::Result<>> handle_supervision(RootRef self, actor::SupervisionEvent event,
                                                  RootState& state) override;
};

RootSnapshot root_snapshot(const RootState& state);

}  // namespace listener_core
