#pragma once
// The records meeting detection hands to the front end: the meeting platform, how it is shown, the
// direction of a chat message, and the five result records of inspection, chat capture and chat
// sending. They are written only (compact JSON, every key always written, absent values as null).
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

enum class MeetingPlatform { Zoom, GoogleMeet, MicrosoftTeams, Slack, Discord, Webex, Unknown };
constexpr auto json_schema(json::tag<MeetingPlatform>) {
  return json::string_enum<MeetingPlatform>({{"zoom", MeetingPlatform::Zoom},
                                             {"googleMeet", MeetingPlatform::GoogleMeet},
                                             {"microsoftTeams", MeetingPlatform::MicrosoftTeams},
                                             {"slack", MeetingPlatform::Slack},
                                             {"discord", MeetingPlatform::Discord},
                                             {"webex", MeetingPlatform::Webex},
                                             {"unknown", MeetingPlatform::Unknown}});
}

// The member name ("GoogleMeet"), used in chat message ids.
std::string_view platform_name(MeetingPlatform platform);
// The kebab-case slug ("google-meet"), used at the front of chat context ids.
std::string_view platform_slug(MeetingPlatform platform);

enum class MeetingSurface { Native, Web, Unknown };
constexpr auto json_schema(json::tag<MeetingSurface>) {
  return json::string_enum<MeetingSurface>(
      {{"native", MeetingSurface::Native}, {"web", MeetingSurface::Web}, {"unknown", MeetingSurface::Unknown}});
}

// The one rule every record is filled by: "web" for a browser, else "unknown" for an unknown
// platform, else "native".
MeetingSurface meeting_surface(MeetingPlatform platform, bool browser);

enum class MeetingChatDirection { Incoming, Outgoing };
constexpr auto json_schema(json::tag<MeetingChatDirection>) {
  return json::string_enum<MeetingChatDirection>(
      {{"incoming", MeetingChatDirection::Incoming}, {"outgoing", MeetingChatDirection::Outgoing}});
}

struct MeetingApp {
  std::string id;
  std::string name;
  bool operator==(const MeetingApp&) const = default;
};
constexpr auto json_schema(json::tag<MeetingApp>) {
  return json::record<MeetingApp>("MeetingApp", json::field("id", &MeetingApp::id),
                                  json::field("name", &MeetingApp::name));
}

struct MeetingAccessibilityInspection {
  bool active_call = false;
  MeetingApp app;
  std::int32_t pid = 0;
  MeetingPlatform platform = MeetingPlatform::Unknown;
  MeetingSurface surface = MeetingSurface::Unknown;
  bool accessibility_trusted = true;
  std::optional<std::string> window_title;
  std::vector<std::string> warnings;
  bool operator==(const MeetingAccessibilityInspection&) const = default;
};
constexpr auto json_schema(json::tag<MeetingAccessibilityInspection>) {
  using R = MeetingAccessibilityInspection;
  return json::record<R>("MeetingAccessibilityInspection", json::field("activeCall", &R::active_call),
                         json::field("app", &R::app), json::field("pid", &R::pid),
                         json::field("platform", &R::platform), json::field("surface", &R::surface),
                         json::field("accessibilityTrusted", &R::accessibility_trusted),
                         json::field("windowTitle", &R::window_title), json::field("warnings", &R::warnings));
}

struct MeetingChatSendResult {
  bool sent = false;
  std::optional<MeetingApp> app;
  MeetingPlatform platform = MeetingPlatform::Unknown;
  MeetingSurface surface = MeetingSurface::Unknown;
  std::optional<std::string> input_label;
  std::optional<std::string> send_action;
  std::vector<std::string> warnings;
  bool operator==(const MeetingChatSendResult&) const = default;
};
constexpr auto json_schema(json::tag<MeetingChatSendResult>) {
  using R = MeetingChatSendResult;
  return json::record<R>("MeetingChatSendResult", json::field("sent", &R::sent), json::field("app", &R::app),
                         json::field("platform", &R::platform), json::field("surface", &R::surface),
                         json::field("inputLabel", &R::input_label), json::field("sendAction", &R::send_action),
                         json::field("warnings", &R::warnings));
}

struct MeetingCapturedChatMessage {
  std::string id;
  MeetingPlatform platform = MeetingPlatform::Unknown;
  MeetingSurface surface = MeetingSurface::Unknown;
  std::optional<std::string> sender;
  std::optional<std::string> timestamp;
  std::optional<MeetingChatDirection> direction;
  std::string text;
  std::vector<std::string> links;
  bool operator==(const MeetingCapturedChatMessage&) const = default;
};
constexpr auto json_schema(json::tag<MeetingCapturedChatMessage>) {
  using R = MeetingCapturedChatMessage;
  return json::record<R>("MeetingCapturedChatMessage", json::field("id", &R::id),
                         json::field("platform", &R::platform), json::field("surface", &R::surface),
                         json::field("sender", &R::sender), json::field("timestamp", &R::timestamp),
                         json::field("direction", &R::direction), json::field("text", &R::text),
                         json::field("links", &R::links));
}

struct MeetingChatCaptureResult {
  std::optional<MeetingApp> app;
  MeetingPlatform platform = MeetingPlatform::Unknown;
  MeetingSurface surface = MeetingSurface::Unknown;
  std::optional<std::string> context_id;
  std::vector<MeetingCapturedChatMessage> messages;
  std::vector<std::string> warnings;
  bool operator==(const MeetingChatCaptureResult&) const = default;
};
constexpr auto json_schema(json::tag<MeetingChatCaptureResult>) {
  using R = MeetingChatCaptureResult;
  return json::record<R>("MeetingChatCaptureResult", json::field("app", &R::app),
                         json::field("platform", &R::platform), json::field("surface", &R::surface),
                         json::field("contextId", &R::context_id), json::field("messages", &R::messages),
                         json::field("warnings", &R::warnings));
}

}  // namespace detect
