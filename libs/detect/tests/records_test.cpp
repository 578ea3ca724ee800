#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

namespace detect {
namespace {

TEST(MeetingRecords, PlatformFormsCoverEveryMember) {
  struct Case {
    MeetingPlatform platform;
    const char* json;
    const char* name;
    const char* slug;
  };
  const Case cases[] = {{MeetingPlatform::Zoom, "\"zoom\"", "Zoom", "zoom"},
                        {MeetingPlatform::GoogleMeet, "\"googleMeet\"", "GoogleMeet", "google-meet"},
                        {MeetingPlatform::MicrosoftTeams, "\"microsoftTeams\"", "MicrosoftTeams", "microsoft-teams"},
                        {MeetingPlatform::Slack, "\"slack\"", "Slack", "slack"},
                        {MeetingPlatform::Discord, "\"discord\"", "Discord", "discord"},
                        {MeetingPlatform::Webex, "\"webex\"", "Webex", "webex"},
                        {MeetingPlatform::Unknown, "\"unknown\"", "Unknown", "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.platform), c.json);
    EXPECT_EQ(platform_name(c.platform), c.name);
    EXPECT_EQ(platform_slug(c.platform), c.slug);
  }
}

TEST(MeetingRecords, SurfaceRule) {
  EXPECT_EQ(meeting_surface(MeetingPlatform::Unknown, true), MeetingSurface::Web);
  EXPECT_EQ(meeting_surface(MeetingPlatform::Unknown, false), MeetingSurface::Unknown);
  EXPECT_EQ(meeting_surface(MeetingPlatform::Zoom, false), MeetingSurface::Native);
}

TEST(MeetingRecords, EveryKeyIsWrittenWithNullsForAbsentValues) {
  MeetingCapturedChatMessage message{"ax-chat-Zoom|||hi|occurrence=1", MeetingPlatform::Zoom, MeetingSurface::Native,
                                     std::nullopt, std::nullopt, std::nullopt, "hi", {}};
  EXPECT_EQ(json::to_text(message),
            R"({"id":"ax-chat-Zoom|||hi|occurrence=1","platform":"zoom","surface":"native","sender":null,)"
            R"("timestamp":null,"direction":null,"text":"hi","links":[]})");

  MeetingChatSendResult refusal;
  refusal.warnings = {"meeting chat AX send is only available on macOS and Linux"};
  EXPECT_EQ(json::to_text(refusal),
            R"({"sent":false,"app":null,"platform":"unknown","surface":"unknown","inputLabel":null,)"
            R"("sendAction":null,"warnings":["meeting chat AX send is only available on macOS and Linux"]})");

  MeetingChatCaptureResult capture{MeetingApp{"zoom", "zoom"}, MeetingPlatform::Zoom, MeetingSurface::Native,
                                   "zoom:00000000000000ff", {}, {}};
  EXPECT_EQ(json::to_text(capture),
            R"({"app":{"id":"zoom","name":"zoom"},"platform":"zoom","surface":"native",)"
            R"("contextId":"zoom:00000000000000ff","messages":[],"warnings":[]})");

  MeetingAccessibilityInspection inspection{false, MeetingApp{"zoom", "zoom"}, -1, MeetingPlatform::Zoom,
                                            MeetingSurface::Native, true, std::nullopt, {"w"}};
  EXPECT_EQ(json::to_text(inspection),
            R"({"activeCall":false,"app":{"id":"zoom","name":"zoom"},"pid":-1,"platform":"zoom",)"
            R"("surface":"native","accessibilityTrusted":true,"windowTitle":null,"warnings":["w"]})");
}

TEST(SnapshotModel, NodeIdFollowsWindowPathAndTexts) {
  AxNode base;
  base.path = {0, 2};
  base.role = "AXButton";
  base.name = "Leave";
  const auto id = ax_node_id(7, base);
  EXPECT_EQ(ax_node_id(7, base), id);
  auto renamed = base;
  renamed.name = "Leave meeting";
  auto moved = base;
  moved.path = {0, 3};
  auto identified = base;
  identified.automation_id = "leave";
  auto unnamed = base;
  unnamed.name.reset();
  auto value_changed = base;
  value_changed.value = "anything";
  for (const auto* other : {&renamed, &moved, &identified, &unnamed}) EXPECT_NE(ax_node_id(7, *other), id);
  EXPECT_NE(ax_node_id(8, base), id);
  EXPECT_EQ(ax_node_id(7, value_changed), id);
  // An empty name still adds its 0xFF byte, so it differs from an absent one.
  auto empty_name = base;
  empty_name.name = "";
  EXPECT_NE(ax_node_id(7, empty_name), ax_node_id(7, unnamed));
}

TEST(SnapshotModel, SearchTextLeavesTypedValuesOut) {
  AxNode field;
  field.role = "AXTextField";
  field.name = "Message Everyone";
  field.value = "secret draft";
  field.help = "Ünïcode HELP";
  EXPECT_EQ(ax_search_text(field), "axtextfield message everyone ünïcode help");
  field.role = "AXStaticText";
  EXPECT_EQ(ax_search_text(field), "axstatictext message everyone secret draft ünïcode help");
  field.editable = true;
  EXPECT_EQ(ax_search_text(field), "axstatictext message everyone ünïcode help");
}

TEST(SnapshotModel, PathPrefixes) {
  EXPECT_TRUE(path_starts_with({0, 1}, {}));
  EXPECT_TRUE(path_starts_with({0, 1}, {0, 1}));
  EXPECT_FALSE(path_is_strict_prefix({0, 1}, {0, 1}));
  EXPECT_TRUE(path_is_strict_prefix({}, {3}));
  EXPECT_FALSE(path_starts_with({0, 2}, {0, 1}));
}

}  // namespace
}  // namespace detect
