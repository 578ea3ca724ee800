#include "supervisor/supervisor_error.hpp"

namespace supervisor {

std::string SupervisorError::to_string() const {
  struct Display {
    std::string operator()(const ChildNameNotSet& e) const {
      return "Child '" + e.pid.to_string() + "' does not have a name set";
    }
    std::string operator()(const MaxChildrenExceeded&) const { return "Max children exceeded"; }
    std::string operator()(const Meltdown& e) const { return "Meltdown: " + e.reason; }
  };
  return std::visit(Display{}, value);
}

}  // namespace supervisor
