#pragma once
// A supervisor actor over a changing set of named children. It restarts a child that ends according to
// the child's RestartPolicy and back-off, counts restarts in a sliding window and fails ("meltdown")
// when there are too many, caps the number of live children, and terminates a child on request.
//
// Restarts are tagged with the child's generation, which TerminateChild and a successful SpawnChild
// raise; a restart scheduled before either is dropped when it arrives.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <actor/actor.hpp>
#include <actor/reply_port.hpp>
#include <actor/spawn.hpp>
#include <async/core.hpp>

#include "supervisor/child_spec.hpp"
#include "supervisor/supervisor_error.hpp"

namespace supervisor {

struct DynamicSupervisorOptions {
  std::optional<std::size_t> max_children;  // spawns are refused while this many children are live
  async::Duration restart_window{};         // restarts are counted over this sliding window
  // When the newest counted restart is at least this old, the count starts afresh.
  std::optional<async::Duration> quiet_period;
  std::size_t max_restarts = 0;  // one more restart than this inside the window is a meltdown
};

using SpawnChildReply = std::expected<void, SupervisorError>;

struct SpawnChild {
  ChildSpec spec;
  std::optional<actor::ReplyPort<SpawnChildReply>> reply;
};

struct TerminateChild {
  std::string child_id;
  std::optional<actor::ReplyPort<std::monostate>> reply;
};

// Sent by the supervisor to itself, at once or after the back-off delay.
struct RestartChild {
  ChildSpec spec;
  std::uint64_t generation = 0;
};

using DynamicSupervisorMsg = std::variant<SpawnChild, TerminateChild, RestartChild>;

struct RestartEntry {
  std::string child_id;
  async::TimePoint at;
};

struct DynamicSupervisorState {
  struct Child {
    ChildSpec spec;
    actor::ActorCell cell;
  };
  struct FailureRecord {
    std::uint32_t count = 0;
    async::TimePoint last_failure;
  };

  DynamicSupervisorOptions options;
  std::deque<RestartEntry> restart_log;  // oldest first
  std::map<std::string, Child> children;
  std::map<std::string, FailureRecord> failures;
  std::map<std::string, std::uint64_t> generations;  // absent means 0
};

class DynamicSupervisor : public actor::Actor<DynamicSupervisorMsg, DynamicSupervisorState, DynamicSupervisorOptions> {
 public:
  using Self = actor::ActorRef<DynamicSupervisorMsg>;

  async::Task<actor::Result<DynamicSupervisorState>> on_start(Self self, DynamicSupervisorOptions options) override;
  async::Task<actor::Result<>> handle(Self self, DynamicSupervisorMsg message, DynamicSupervisorState& state) override;
  async::Task<actor::Result<>> handle_supervision(Self self, actor::SupervisionEvent event,
                                                  DynamicSupervisorState& state) override;
};

// Spawns a DynamicSupervisor registered under `name`. The caller owns the join handle.
async::Task<std::expected<actor::Spawned<DynamicSupervisorMsg>, actor::SpawnError>> spawn_dynamic_supervisor(
    std::string name, DynamicSupervisorOptions options);

// Asks the supervisor to spawn a child and waits (without a time limit) for the outcome. The error is a
// SupervisorError or, when the supervisor cannot be reached or drops the request, an
// actor::MessagingError; both can be read back with Error::get.
async::Task<actor::Result<>> spawn_child(actor::ActorRef<DynamicSupervisorMsg> supervisor, ChildSpec spec);

// Asks the supervisor to kill a child (its end is not reported, and it is not restarted) and waits for
// the acknowledgement. An unknown id is not an error.
async::Task<actor::Result<>> terminate_child(actor::ActorRef<DynamicSupervisorMsg> supervisor, std::string child_id);

}  // namespace supervisor
