#pragma once
// The answering end of a `call`: the actor sends exactly one reply on it, or drops it (the caller then
// sees `no_reply`). It carries the caller's deadline, if the call has a time limit.
#include <expected>
#include <optional>
#include <utility>

#include <async/oneshot.hpp>
#include <async/clock.hpp>

#include "actor/messaging_error.hpp"

namespace actor {

template <class T>
class ReplyPort {
 public:
  ReplyPort(async::OneshotSender<T> sender, std::optional<async::TimePoint> deadline)
      : sender_(std::move(sender)), deadline_(deadline) {}

  // `reply_undeliverable` when the caller no longer waits (it timed out or went away).
  std::expected<void, MessagingError> send(T value) && {
    if (std::move(sender_).send(std::move(value))) return {};
    return std::unexpected(MessagingError{MessagingError::Kind::reply_undeliverable});
  }

  std::optional<async::TimePoint> deadline() const { return deadline_; }
  bool is_closed() const { return sender_.is_closed(); }

 private:
  async::OneshotSender<T> sender_;
  std::optional<async::TimePoint> deadline_;
};

}  // namespace actor
