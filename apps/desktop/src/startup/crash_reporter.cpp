#include "startup/crash_reporter.hpp"

namespace brevanto {

bool is_crash_reporter_process(std::span<const std::string_view> args) {
  for (auto arg : args)
    if (arg.starts_with("--crash-reporter-server")) return true;
  return false;
}

}  // namespace brevanto
