#pragma once
// Windows time-zone names (as Microsoft Graph sends them) to IANA zone names: CLDR's mapping for its
// default territory, 139 rows of static data. The look-up is by the exact bytes (the caller trims).
#include <optional>
#include <string_view>

namespace calendar {

std::optional<std::string_view> windows_tz_to_iana(std::string_view windows_name);

}  // namespace calendar
