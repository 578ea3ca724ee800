#pragma once
// The options a launch answers without starting the app: "--version" (or "-V") prints the name and
// version, "--help" (or "-h") the options; every other argument is left to the app (a link, the
// onboarding request, the autostart entry's "--background", which changes nothing).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevanto {

enum class InformationRequest { version, help };

// The first such option after the program path (none after "--").
std::optional<InformationRequest> information_request(std::span<const std::string_view> args);

// What to print for it, ending in a line break.
std::string information_text(InformationRequest request, std::string_view name, std::string_view version);

}  // namespace brevanto
