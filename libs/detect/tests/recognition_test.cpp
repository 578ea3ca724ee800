#include "detect/meeting_ax/recognition.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace detect {
namespace {

using testing::node;
using testing::shown;
using P = MeetingPlatform;

TEST(MeetingTitles, PlatformsNamedByATitle) {
  struct Case {
    const char* title;
    std::vector<P> platforms;
  };
  const std::vector<Case> cases = {
      {"Meet - abc-defg-hij - Google Chrome", {P::GoogleMeet}},
      {"Meet \xE2\x80\x93 abc-defg-hij", {}},
      {"Meet - ABC-DEFG-HIJ", {P::GoogleMeet}},
      {"Meet - abc-defg-hi", {}},
      {"Meet - abc-de1g-hij", {}},
      {"Meet - abc-defg-hij-klm", {}},
      {"Microsoft Teams meeting | Zoom meeting", {P::MicrosoftTeams, P::Zoom}},
      {"Zoom meeting about Slack huddle", {P::Zoom, P::Slack}},
      {"Slack - general", {}},
      {"Huddle: design | Slack", {P::Slack}},
      {"Discord | #general", {}},
      {"Discord voice channel", {P::Discord}},
      {"Webex", {}},
      {"Webex meeting", {P::Webex}},
      {"Cisco Webex", {P::Webex}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_platforms_in_title(c.title), c.platforms) << c.title;
}

TEST(CallControls, LeaveControlsNeedRoleStateBoundsAndTheLabel) {
  const auto leave = shown(node({0}, "AXButton", "Leave"));
  EXPECT_TRUE(is_leave_call_control(P::Zoom, leave));
  auto disabled = leave;
  disabled.enabled = kAxDisabled;
  auto flat = leave;
  flat.bounds->width = 0;
  auto unplaced = leave;
  unplaced.bounds.reset();
  auto unknown_state = leave;
  unknown_state.enabled = kAxEnabledUnknown;
  EXPECT_FALSE(is_leave_call_control(P::Zoom, disabled));
  EXPECT_FALSE(is_leave_call_control(P::Zoom, flat));
  EXPECT_FALSE(is_leave_call_control(P::Zoom, unplaced));
  EXPECT_TRUE(is_leave_call_control(P::Zoom, unknown_state));
  EXPECT_TRUE(is_leave_call_control(P::Zoom, shown(node({0}, "AXMenuItem", " LEAVE MEETING "))));
  EXPECT_FALSE(is_leave_call_control(P::Zoom, shown(node({0}, "AXStaticText", "Leave"))));
  EXPECT_FALSE(is_leave_call_control(P::Discord, leave));
  EXPECT_FALSE(is_leave_call_control(P::GoogleMeet, leave));
  EXPECT_TRUE(is_leave_call_control(P::GoogleMeet, shown(node({0}, "AXPopUpButton", "Leave call"))));

  EXPECT_FALSE(is_leave_call_control(P::MicrosoftTeams, leave));
  EXPECT_TRUE(is_call_exit_control(P::MicrosoftTeams, leave));
  EXPECT_FALSE(is_call_exit_control(P::Zoom, shown(node({0}, "AXButton", "Hang up"))));
  const auto hang_up = shown(node({0}, "AXButton", "Hang up"));
  EXPECT_TRUE(is_leave_call_control(P::MicrosoftTeams, hang_up));
  EXPECT_TRUE(is_call_exit_control(P::MicrosoftTeams, hang_up));
}

TEST(SlackHuddle, NameFromTheBannerWhileTheLeaveControlIsShown) {
  struct Case {
    const char* label;
    const char* name;
  };
  const Case cases[] = {
      {"Huddle in #Design-Team | Slack", "#Design-Team"},
      {"Huddle in (private channel)", "(private channel)"},
      {"Huddle in design (private channel)", "design"},
      {"  Huddle in design \xE2\x80\x94 Slack ", "design"},
      {"Active huddle in general - Slack", "general"},
  };
  for (const auto& c : cases) {
    const std::vector<AxNode> nodes = {node({}, "AXWindow", c.label), node({0}, "AXButton", "Leave huddle")};
    const auto huddle = slack_huddle_name(nodes);
    ASSERT_TRUE(huddle) << c.label;
    EXPECT_EQ(huddle->name, c.name);
    EXPECT_EQ(huddle->label, c.label);
  }
  auto disabled = node({0}, "AXButton", "Leave huddle");
  disabled.enabled = kAxDisabled;
  EXPECT_FALSE(slack_huddle_name({node({}, "AXWindow", "Huddle in design"), disabled}));
  EXPECT_FALSE(slack_huddle_name({node({}, "AXWindow", "Huddle in design"), node({0}, "AXButton", "Leave")}));
}

}  // namespace
}  // namespace detect
