#pragma once
// Notices a supervisor receives about the actors linked to it.
#include <optional>
#include <string>

#include "actor/cell.hpp"
#include "actor/error.hpp"

namespace actor {

struct SupervisionEvent {
  enum class Kind {
    started,     // the child's start step succeeded
    terminated,  // orderly end, after the child's stop step returned (or killed: reason "killed")
    failed,      // a callback returned an error or panicked
  };
  Kind kind;
  ActorCell child;
  std::optional<std::string> reason;  // terminated: the stop reason, if one was given
  std::optional<Error> error;         // failed: the error or the panic

  // "actor 12 'listener' terminated: session_stop", "actor 13 failed: panicked: boom", ...
  std::string to_string() const;
};

}  // namespace actor
