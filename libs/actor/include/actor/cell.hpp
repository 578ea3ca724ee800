#pragma once
// Untyped handles to an actor: what every actor can be asked regardless of its message type.
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <async/clock.hpp>
#include <async/task.hpp>

#include "actor/messaging_error.hpp"

namespace actor {

namespace detail {
class CoreBase;
struct CellAccess;
}  // namespace detail

// Unique for the life of the process; never reused.
struct ActorId {
  std::uint64_t value = 0;

  std::string to_string() const { return std::to_string(value); }
  friend auto operator<=>(const ActorId&, const ActorId&) = default;
};

// The stop reason an actor ends with when it is killed.
inline constexpr const char* kKilledReason = "killed";

class ActorCell {
 public:
  explicit ActorCell(std::shared_ptr<detail::CoreBase> core);

  ActorId id() const;
  // The registered name; kept after the actor has ended (the registry entry is not).
  const std::optional<std::string>& name() const;

  // Orderly stop: taken before queued messages, which are then dropped; runs the stop step; the actor
  // ends as terminated with this reason. Later requests keep the first reason.
  void stop(std::optional<std::string> reason = std::nullopt) const;
  // Ends the actor at once: the running callback is cancelled at its next wait and the stop step is
  // skipped; it ends as terminated with the reason "killed".
  void kill() const;
  // stop() and wait for the end; `timed_out` when the limit passes first (the stop stays requested).
  async::Task<std::expected<void, MessagingError>> stop_and_wait(std::optional<std::string> reason,
                                                                 std::optional<async::Duration> limit) const;
  async::Task<void> wait() const;  // until the actor has ended
  bool is_stopped() const;

  // Stops reporting this actor's end to `supervisor` (nothing happens when it is not its supervisor).
  void unlink(const ActorCell& supervisor) const;

  friend bool operator==(const ActorCell& a, const ActorCell& b) { return a.core_ == b.core_; }

 private:
  friend struct detail::CellAccess;
  std::shared_ptr<detail::CoreBase> core_;
};

namespace detail {
struct CellAccess {
  static const std::shared_ptr<CoreBase>& core(const ActorCell& cell) { return cell.core_; }
};
}  // namespace detail

// Handle of the task that runs an actor. Dropping it leaves the actor running.
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::CoreBase> core);

  // Completes when the actor's task has ended, whatever the actor's own outcome; an error only when the
  // framework's task itself broke down.
  async::Task<std::expected<void, async::JoinError>> join() const;
  bool is_finished() const;

 private:
  std::shared_ptr<detail::CoreBase> core_;
};

}  // namespace actor
