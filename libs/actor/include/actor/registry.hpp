#pragma once
// Look-up of living actors by their registered name.
#include <optional>
#include <string>

#include "actor/actor_ref.hpp"
#include "actor/cell.hpp"

namespace actor {

// The actor registered under `name`; none once it has ended.
std::optional<ActorCell> where_is(const std::string& name);

// The same, typed; none also when that actor does not take messages of type M.
template <class M>
std::optional<ActorRef<M>> where_is(const std::string& name) {
  auto cell = where_is(name);
  if (!cell) return std::nullopt;
  return ActorRef<M>::from(*cell);
}

}  // namespace actor
