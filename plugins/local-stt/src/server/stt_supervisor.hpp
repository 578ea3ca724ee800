#pragma once
// The plugin's supervisor "stt_supervisor" and the external speech server under it: starting the
// supervisor at set-up, the child spec "external_stt", stopping servers by type, and the server's
// information by its registered name.
#include "local-stt-plugin/plugin.hpp"
#include "server/external_stt.hpp"

#include <async/clock.hpp>

#include <chrono>
#include <optional>

namespace local_stt_plugin {

// Health requests to the running server wait at most this long.
inline constexpr std::chrono::seconds kHealthDeadline{10};
// After a terminate, the name "external_stt" is looked up this often, this far apart.
inline constexpr int kStopLookups = 50;
inline constexpr std::chrono::milliseconds kStopLookupPause{100};

// max_children 1, restart window 180 s, quiet period 30 s, max restarts 100.
supervisor::DynamicSupervisorOptions stt_supervisor_options();

// Spawns "stt_supervisor" (linked under `root` when given) and stores it in the state; logs
// "stt_supervisor_spawned", or "failed_to_spawn_stt_supervisor: <error>" and leaves the state empty.
async::Task<void> spawn_stt_supervisor(std::optional<actor::ActorCell> root, LocalSttState state);

// "external_stt", transient, a constant back-off of 1 s.
supervisor::ChildSpec external_stt_child_spec(ExternalSttArgs args);

// Terminates the type's children (none for internal), then for external waits until the name is
// released: up to 50 look-ups 100 ms apart; a name still there is no error.
async::Task<actor::Result<>> stop_stt_server(SupervisorRef supervisor, local_stt_core::ServerType type);
// Internal, then external; errors are dropped.
async::Task<void> stop_all_stt_servers(SupervisorRef supervisor);

// The running external server's record: none when no "external_stt" is registered, or when it does
// not answer within 10 s.
async::Task<std::optional<local_stt_core::ServerInfo>> external_server_info();

}  // namespace local_stt_plugin
