#pragma once
#include <deque>

#include "supervisor/dynamic_supervisor.hpp"

namespace supervisor::detail {

// Records a restart of `child_id` at `now` in the sliding-window log; false when it is one restart too
// many (a meltdown). The log is cleared first when the newest entry is at least `quiet_period` old.
bool record_restart(std::deque<RestartEntry>& log, const DynamicSupervisorOptions& options, std::string child_id,
                    async::TimePoint now);

}  // namespace supervisor::detail
