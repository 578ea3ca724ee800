#include "restart_log.hpp"

#include <algorithm>

namespace supervisor::detail {

bool record_restart(std::deque<RestartEntry>& log, const DynamicSupervisorOptions& options, std::string child_id,
                    async::TimePoint now) {
  if (options.quiet_period && !log.empty() && now - log.back().at >= *options.quiet_period) log.clear();
  log.push_back(RestartEntry{std::move(child_id), now});
  std::erase_if(log, [&](const RestartEntry& entry) { return now - entry.at >= options.restart_window; });
  return log.size() <= options.max_restarts;
}

}  // namespace supervisor::detail
