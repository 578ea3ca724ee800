#pragma once
#include <optional>
#include <string>

#include "actor/error.hpp"

namespace actor {

struct SpawnError {
  enum class Kind {
    name_taken,    // a living actor is registered under the name
    start_failed,  // the start step returned an error, panicked, or the actor was killed during it
  };
  Kind kind;
  std::optional<std::string> name;
  std::optional<Error> error;  // start_failed: what the start step failed with

  std::string to_string() const;
};

}  // namespace actor
