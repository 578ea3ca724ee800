#pragma once
// The analytics service's project key this program was built with (BREVANTO_ANALYTICS_KEY; empty by
// default: no analytics backend). Its own translation unit, so that a test build of the executable
// links one compiled with a key of its own in place of the stock one.
#include <string_view>

namespace brevanto {

std::string_view analytics_build_key();

}  // namespace brevanto
