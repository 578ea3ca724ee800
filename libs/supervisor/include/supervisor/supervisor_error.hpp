#pragma once
#include <string>
#include <variant>

#include <actor/cell.hpp>

namespace supervisor {

struct SupervisorError {
  // A linked actor ended without a registered name, so it cannot be matched to a child.
  struct ChildNameNotSet {
    actor::ActorId pid;
  };
  struct MaxChildrenExceeded {};
  struct Meltdown {
    std::string reason;
  };

  std::variant<ChildNameNotSet, MaxChildrenExceeded, Meltdown> value;

  // "Child '<id>' does not have a name set" / "Max children exceeded" / "Meltdown: <reason>"
  std::string to_string() const;
};

}  // namespace supervisor
