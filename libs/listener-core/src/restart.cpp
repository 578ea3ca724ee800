#include "listener-core/session/restart.hpp"

namespace listener_core {

bool restart_window_record(RestartTracker& tracker, const RestartPolicy& policy) {
  const auto now = async::Clock::global().now();
  if (now - tracker.window_start > policy.window) {
    tracker.window_start = now;
    tracker.count = 0;
  }
  ++tracker.count;
  return tracker.count <= policy.max_restarts;
}

void restart_window_reset_if_quiet(RestartTracker& tracker, const RestartPolicy& policy) {
  if (!policy.reset_after) return;
  const auto now = async::Clock::global().now();
  if (now - tracker.window_start > *policy.reset_after) {
    tracker.count = 0;
    tracker.window_start = now;
  }
}

void restart_window_reset(RestartTracker& tracker) {
  tracker.window_start = async::Clock::global().now();
  tracker.count = 0;
}

}  // namespace listener_core
