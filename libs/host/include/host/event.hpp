#pragma once
// A typed event: its name as the front end listens to it and the type of its payload.
#include "host/descriptors.hpp"

#include <string>

namespace host {

template <class Payload>
struct Event {
  std::string name;
  std::string docs;

  EventDescriptor descriptor(TypeRegistry& types) const { return {name, describe<Payload>(types), docs}; }
};

}  // namespace host
