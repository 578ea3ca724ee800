#pragma once
// How a dynamic supervisor makes and keeps one child.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <actor/spawn.hpp>
#include <async/core.hpp>

namespace supervisor {

enum class RestartPolicy {
  Always,     // restart after any end
  OnFailure,  // restart only after a failure
  Never,
};

// Given the supervisor's cell and the child id, spawns the child linked to that supervisor under that id.
using SpawnFn =
    std::function<async::Task<std::expected<actor::ActorCell, actor::SpawnError>>(actor::ActorCell, std::string)>;

// Given the child id, its failure count (counting this failure), the time of this failure and the
// spec's failure_reset_after, the delay before the restart; none restarts at once.
using BackoffFn = std::function<std::optional<async::Duration>(const std::string& child_id, std::uint32_t failure_count,
                                                               async::TimePoint failed_at,
                                                               std::optional<async::Duration> failure_reset_after)>;

struct ChildSpec {
  std::string id;  // unique among the supervisor's children; also the child's registered name
  RestartPolicy restart_policy = RestartPolicy::Always;
  SpawnFn spawn_fn;
  BackoffFn backoff_fn;  // empty: no back-off
  // A failure at least this long after the previous one starts the failure count again.
  std::optional<async::Duration> failure_reset_after;
};

namespace detail {
template <actor::ActorType A>
async::Task<std::expected<actor::ActorCell, actor::SpawnError>> spawn_linked_child(A prototype, typename A::Args args,
                                                                                   actor::ActorCell supervisor,
                                                                                   std::string child_id) {
  auto spawned = co_await actor::spawn_linked(std::move(child_id), std::move(prototype), std::move(args), supervisor);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  co_return actor::ActorCell(spawned->actor);  // the join handle is dropped: the child runs on
}
}  // namespace detail

// A SpawnFn that spawns a fresh actor from copies of `prototype` and `args` each time it is called.
template <actor::ActorType A>
SpawnFn actor_child_spawn_fn(A prototype, typename A::Args args) {
  return [prototype = std::move(prototype), args = std::move(args)](actor::ActorCell supervisor, std::string child_id) {
    return detail::spawn_linked_child(prototype, args, std::move(supervisor), std::move(child_id));
  };
}

}  // namespace supervisor
