#include "detect-plugin/meeting_apps.hpp"

#include <gtest/gtest.h>

namespace detect_plugin {
namespace {

using P = MeetingPlatform;

AxNode control(std::string role, std::string name, bool shown = false) {
  AxNode node;
  node.role = std::move(role);
  node.name = std::move(name);
  if (shown) node.bounds = detect::AxRect{0, 0, 10, 10};
  return node;
}

TEST(MeetingApps, CanonicalIdsFamiliesAndPlatforms) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Zoom\\bin\\Zoom.exe", "us.zoom.xos"}, {"/usr/bin/zoom", "us.zoom.xos"},
      {"ms-teams.exe", "com.microsoft.teams2"},                   {"google-chrome.desktop", "com.google.Chrome"},
      {"Zoom.EXE", "Zoom.EXE"},                                   {"  com.slack.Slack  ", "com.slack.Slack"},
      {"COM.SLACK.SLACK", "COM.SLACK.SLACK"},                     {"/opt/", "/opt/"},
      {"zoom", "us.zoom.xos"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_app_id(c.input), c.canonical) << c.input;
  EXPECT_EQ(app_family_key("com.microsoft.teams"), "teams");
  EXPECT_EQ(app_family_key("msteams"), "teams");
  EXPECT_EQ(app_family_key("com.apple.Safari"), "com.apple.Safari");
  EXPECT_EQ(app_family_key("pacat"), std::nullopt);
  EXPECT_EQ(native_meeting_platform("Cisco-Systems.Spark"), P::Webex);
  EXPECT_EQ(native_meeting_platform("firefox"), P::Unknown);
  EXPECT_EQ(native_meeting_platform("zoom"), P::Zoom);
  EXPECT_TRUE(is_browser_app("chromium"));
  EXPECT_FALSE(is_browser_app("zoom"));
  EXPECT_EQ(known_meeting_apps().size(), 39u);

  std::vector<std::string> all;
  for (const auto& app : known_meeting_apps()) all.emplace_back(app.id);
  EXPECT_EQ(select_known_apps_for_bundle_ids(all, {"ms-teams", "com.microsoft.teams"}),
            std::vector<std::string>{"com.microsoft.teams2"});
  EXPECT_EQ(select_known_apps_for_bundle_ids(all, {"firefox", "zoom", "pacat"}),
            (std::vector<std::string>{"us.zoom.xos", "org.mozilla.firefox"}));
}

TEST(MeetingApps, BrowserWindowPlatforms) {
  EXPECT_EQ(google_meet_code_from_title("  Meet - ABC-defg-hij - Chromium"), "abc-defg-hij");
  EXPECT_EQ(google_meet_code_from_title("Meet - abc-defg"), std::nullopt);
  EXPECT_EQ(web_meeting_platform("MEET - abc-defg-hij", {}), P::GoogleMeet);
  EXPECT_EQ(web_meeting_platform("Zoom meeting | Microsoft Teams", {control("AXButton", "Leave meeting")}), P::Unknown);
  EXPECT_EQ(web_meeting_platform("ZOOM MEETING", {}), P::Unknown);
  EXPECT_EQ(web_meeting_platform("ZOOM MEETING", {control("AXButton", " LEAVE Meeting ")}), P::Zoom);
  auto disabled = control("AXButton", "leave meeting");
  disabled.enabled = detect::kAxDisabled;
  EXPECT_EQ(web_meeting_platform("Zoom meeting", {disabled}), P::Unknown);
  EXPECT_EQ(web_meeting_platform(std::nullopt, {control("AXButton", "leave meeting")}), P::Unknown);
  EXPECT_TRUE(is_validated_meeting_control(P::MicrosoftTeams, control("AXButton", " Leave ", true)));
  EXPECT_FALSE(is_validated_meeting_control(P::MicrosoftTeams, control("AXButton", "Leave")));
}

}  // namespace
}  // namespace detect_plugin
