#pragma once
// A typed handle to an actor whose messages are M: everything an ActorCell does, plus sending.
#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <async/oneshot.hpp>
#include <async/clock.hpp>
#include <async/task.hpp>

#include "actor/cell.hpp"
#include "actor/detail/core.hpp"
#include "actor/messaging_error.hpp"
#include "actor/reply_port.hpp"

namespace actor {

template <class M>
class ActorRef;

namespace detail {
template <class M>
async::Task<void> cast_at(ActorRef<M> target, async::TimePoint deadline, M message);
}

template <class M>
class ActorRef : public ActorCell {
 public:
  explicit ActorRef(std::shared_ptr<detail::Core<M>> core) : ActorCell(core), typed_(std::move(core)) {}

  // The typed handle behind a cell, when the actor takes messages of type M.
  static std::optional<ActorRef> from(const ActorCell& cell) {
    if (auto typed = std::dynamic_pointer_cast<detail::Core<M>>(detail::CellAccess::core(cell))) {
      return ActorRef(std::move(typed));
    }
    return std::nullopt;
  }

  // One-way send.
  std::expected<void, SendError<M>> cast(M message) const {
    if (auto refused = typed_->push(std::move(message))) return std::unexpected(SendError<M>{std::move(*refused)});
    return {};
  }

  // Request/reply: `build` wraps a fresh reply port into the message. With a limit the port carries the
  // deadline and the outcome is `timed_out` once it passes.
  template <class T, class Build>
    requires std::is_invocable_r_v<M, Build&, ReplyPort<T>>
  async::Task<std::expected<T, CallError<M>>> call(Build build,
                                                   std::optional<async::Duration> limit = std::nullopt) const {
    using Kind = MessagingError::Kind;
    auto channel = async::oneshot<T>();
    std::optional<async::TimePoint> deadline;
    if (limit) deadline = async::Clock::global().now() + *limit;
    auto sent = cast(build(ReplyPort<T>(std::move(channel.first), deadline)));
    // Nothing below touches `this`: the handle may be gone while we wait.
    if (!sent) co_return std::unexpected(CallError<M>{{Kind::send_failed}, std::move(sent.error().message)});
    if (!limit) {
      auto reply = co_await channel.second.recv();
      if (!reply) co_return std::unexpected(CallError<M>{{Kind::no_reply}, std::nullopt});
      co_return std::move(*reply);
    }
    const auto reply_deadline = async::Clock::global().now() + *limit;
    auto reply = co_await channel.second.recv_until(reply_deadline);  // no task racing the wait
    if (!reply) co_return std::unexpected(CallError<M>{{Kind::timed_out}, std::nullopt});
    if (!*reply) co_return std::unexpected(CallError<M>{{Kind::no_reply}, std::nullopt});
    co_return std::move(**reply);
  }

  // Sends `message` after `delay` on the async clock, from a separate timer task; a refused send is
  // ignored. The delay counts from this call, not from when the timer task first runs.
  void send_after(async::Duration delay, M message) const {
    const auto deadline = async::Clock::global().now() + delay;
    async::spawn(typed_->executor(), detail::cast_at(*this, deadline, std::move(message))).detach();
  }

 private:
  std::shared_ptr<detail::Core<M>> typed_;
};

namespace detail {
template <class M>
async::Task<void> cast_at(ActorRef<M> target, async::TimePoint deadline, M message) {
  co_await async::sleep_until(deadline);
  (void)target.cast(std::move(message));
}
}  // namespace detail

}  // namespace actor
