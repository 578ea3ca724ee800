#include "command_line.hpp"

#include <fmt/format.h>

namespace brevanto {

std::optional<InformationRequest> information_request(std::span<const std::string_view> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--version" || args[i] == "-V") return InformationRequest::version;
    if (args[i] == "--help" || args[i] == "-h") return InformationRequest::help;
  }
  return std::nullopt;
}

std::string information_text(InformationRequest request, std::string_view name, std::string_view version) {
  if (request == InformationRequest::version) return fmt::format("{} {}\n", name, version);
  return fmt::format(
      "{0} {1}: records meetings, transcribes them and keeps your notes.\n"
      "\n"
      "Usage: brevanto [option] [link]\n"
      "\n"
      "  link                    a sign-in or integration link to open (passed on to a {0} already running)\n"
      "  --onboarding <value>    1 or true: start the first-run set-up over; 0 or false: mark it done\n"
      "  -V, --version           print the version and exit\n"
      "  -h, --help              print these options and exit\n"
      "\n"
      "Without a display (or with BREVANTO_HEADLESS=1) {0} serves its window on 127.0.0.1 and prints\n"
      "the address to open in a browser.\n",
      name, version);
}

}  // namespace brevanto
