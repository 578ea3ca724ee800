#pragma once
// Errors of sending to an actor and of waiting for its answer.
#include <optional>
#include <string>

namespace actor {

struct MessagingError {
  enum class Kind {
    send_failed,          // the actor no longer takes messages (it is stopping or has ended)
    no_reply,             // the reply port was dropped without an answer
    timed_out,            // the time limit passed first
    reply_undeliverable,  // the caller no longer waits for the reply
  };
  Kind kind;

  std::string to_string() const;
};

// A `cast` that was refused: the message comes back unsent.
template <class M>
struct SendError {
  M message;

  MessagingError error() const { return {MessagingError::Kind::send_failed}; }
  std::string to_string() const { return error().to_string(); }
};

// A `call` without a reply. After `send_failed` the message comes back in `unsent`.
template <class M>
struct CallError : MessagingError {
  std::optional<M> unsent;
};

}  // namespace actor
