#include "hooks/event.hpp"

namespace hooks {

std::string_view event_name(const HookEvent& event) {
  return std::holds_alternative<AfterListeningStopped>(event) ? "afterListeningStopped" : "beforeListeningStarted";
}

std::vector<std::string> hook_cli_args(const HookEvent& event) {
  std::vector<std::string> args;
  args.reserve(6);
  std::visit(
      [&](const auto& variant) {
        args.push_back("--resource-dir");
        args.push_back(variant.args.resource_dir);
        args.push_back("--app-dalmeric");
        args.push_back(variant.args.app_dalmeric);
        if (variant.args.app_meeting) {
          args.push_back("--app-meeting");
          args.push_back(*variant.args.app_meeting);
        }
      },
      static_cast<const HookEvent::variant&>(event));
  return args;
}

}  // namespace hooks
