#pragma once
// The root supervisor of the actor tree and the watch that restarts the whole application when it
// ends on its own.
#include <actor/cell.hpp>
#include <actor/actor_ref.hpp>
#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <supervisor/dynamic_supervisor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

struct RootSupervisorHandle {
  actor::ActorRef<supervisor::DynamicSupervisorMsg> actor;
  // Set once the application is exiting; the supervisor's end then restarts nothing.
  std::shared_ptr<std::atomic<bool>> stop_requested;
  actor::JoinHandle join_handle;
};

inline constexpr std::string_view kRootSupervisorName = "root_supervisor";

// max_children 10, restart window 60 s, quiet period 30 s, max restarts 50.
supervisor::DynamicSupervisorOptions root_supervisor_options();

// Spawns "root_supervisor"; logs "root_supervisor_spawned", or an error event and none.
async::Task<std::optional<RootSupervisorHandle>> spawn_root_supervisor();

// Restarts of the application caused by the root supervisor, as Unix seconds, carried across the
// restart in an environment variable. More than kMaxRootRestarts inside kRootRestartWindow stops
// the restarting: a supervisor that melts down again right after each start would loop for ever.
inline constexpr std::size_t kMaxRootRestarts = 3;
inline constexpr std::chrono::seconds kRootRestartWindow{120};
inline constexpr const char* kRootRestartsVariable = "BREVANTO_ROOT_SUPERVISOR_RESTARTS";

std::vector<std::int64_t> parse_restart_history(std::string_view text);
std::string format_restart_history(const std::vector<std::int64_t>& history);
// The restarts still inside the window, with `now` added when one more restart is allowed; none
// when the limit is reached.
std::optional<std::vector<std::int64_t>> record_restart(std::vector<std::int64_t> history, std::int64_t now);

// What the watch does once the supervisor has ended outside an exit.
class RestartHost {
 public:
  virtual ~RestartHost() = default;
  virtual void restart() = 0;              // replace the process with a new instance
  virtual void give_up() = 0;              // the restart limit is reached
};

// Awaits the supervisor's end. Unless `stop_requested` is set by then, logs "root_supervisor_meltdown"
// (or "root_supervisor_panicked: <error>") and restarts the application, within the restart limit.
async::Task<void> watch_root_supervisor(actor::JoinHandle join_handle, std::shared_ptr<std::atomic<bool>> stop_requested,
                                        std::shared_ptr<RestartHost> host);

// The RestartHost of the running application: restart() through the framework; give_up() reports
// the failure on standard error and exits with code 1.
std::shared_ptr<RestartHost> app_restart_host(host::AppHandle app);

}  // namespace brevanto
