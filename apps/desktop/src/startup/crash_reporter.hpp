#pragma once
// The crash-report process is started with "--crash-reporter-server..." among its arguments; such a
// process leaves before anything else happens.
#include <span>
#include <string_view>

namespace brevanto {

// True when any argument, the program path included, begins with "--crash-reporter-server".
bool is_crash_reporter_process(std::span<const std::string_view> args);

}  // namespace brevanto
