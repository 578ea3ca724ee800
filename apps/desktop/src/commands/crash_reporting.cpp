#include "commands/crash_reporting.hpp"

namespace brevanto {

std::atomic<bool>& crash_reporting_switch() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

}  // namespace brevanto
