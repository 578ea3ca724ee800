// Display texts of the framework's errors and notices.
#include <fmt/core.h>

#include "actor/messaging_error.hpp"
#include "actor/spawn_error.hpp"
#include "actor/supervision.hpp"

namespace actor {

namespace {

std::string describe_actor(const ActorCell& cell) {
  if (cell.name()) return fmt::format("actor {} '{}'", cell.id().to_string(), *cell.name());
  return fmt::format("actor {}", cell.id().to_string());
}

}  // namespace

std::string MessagingError::to_string() const {
  switch (kind) {
    case Kind::send_failed: return "message not sent: the actor no longer takes messages";
    case Kind::no_reply: return "no reply: the reply port was dropped without an answer";
    case Kind::timed_out: return "timed out waiting for the actor";
    case Kind::reply_undeliverable: return "reply not delivered: the caller no longer waits for it";
  }
  return "messaging error";
}

std::string SpawnError::to_string() const {
  switch (kind) {
    case Kind::name_taken: return fmt::format("actor name '{}' is already registered", name.value_or(""));
    case Kind::start_failed: {
      auto cause = error ? error->to_string() : std::string("unknown error");
      if (name) return fmt::format("actor '{}' failed to start: {}", *name, cause);
      return fmt::format("actor failed to start: {}", cause);
    }
  }
  return "spawn error";
}

std::string SupervisionEvent::to_string() const {
  switch (kind) {
    case Kind::started: return describe_actor(child) + " started";
    case Kind::terminated:
      if (reason) return fmt::format("{} terminated: {}", describe_actor(child), *reason);
      return describe_actor(child) + " terminated";
    case Kind::failed:
      return fmt::format("{} failed: {}", describe_actor(child), error ? error->to_string() : "unknown error");
  }
  return describe_actor(child);
}

}  // namespace actor
