#pragma once
// Which meeting platforms a window title names, which controls end or leave a running call, and the
// conversation a Slack huddle banner names.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

// In the order Google Meet, Microsoft Teams, Zoom, Slack, Discord, Webex, each at most once.
std::vector<MeetingPlatform> meeting_platforms_in_title(std::string_view title);
// "meet - abc-defg-hij ..." (the title already lower-cased).
bool is_meet_code_title(std::string_view lower_title);
// Bounds of positive width and height.
bool is_on_screen(const AxNode& node);
bool is_leave_call_control(MeetingPlatform platform, const AxNode& node);
// The leave control, and for Microsoft Teams also a plain "Leave".
bool is_call_exit_control(MeetingPlatform platform, const AxNode& node);

struct SlackHuddleName {
  std::string label;  // the label the huddle was named in, as stored
  std::string name;   // the conversation, in the label's case
  bool operator==(const SlackHuddleName&) const = default;
};
// Only while an enabled "Leave huddle" control is shown.
std::optional<SlackHuddleName> slack_huddle_name(const std::vector<AxNode>& nodes);

}  // namespace detect
