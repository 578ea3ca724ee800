#pragma once
// How the plugin's records appear in the front end's generated bindings.
#include "detect-plugin/plugin.hpp"

#include <detect/meeting_ax/types.hpp>

#include <host/schema_types.hpp>
#include <host/types.hpp>

HOST_DESCRIBE_WITH(detect::InstalledApp, describe_record)
HOST_DESCRIBE_WITH(detect_plugin::DetectEvent, describe_internally_tagged)
HOST_DESCRIBE_WITH(detect_plugin::InstalledApplicationIcon, describe_record)

template <>
struct host::Describe<detect::MeetingPlatform> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"MeetingPlatform",
                      host::StringEnum{{"zoom", "googleMeet", "microsoftTeams", "slack", "discord", "webex", "unknown"}}, ""});
  }
};
template <>
struct host::Describe<detect::MeetingSurface> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"MeetingSurface", host::StringEnum{{"native", "web", "unknown"}}, ""});
  }
};
template <>
struct host::Describe<detect::MeetingChatDirection> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"MeetingChatDirection", host::StringEnum{{"incoming", "outgoing"}}, ""});
  }
};
HOST_DESCRIBE_WITH(detect::MeetingApp, describe_record)
HOST_DESCRIBE_WITH(detect::MeetingAccessibilityInspection, describe_record)
HOST_DESCRIBE_WITH(detect::MeetingChatSendResult, describe_record)
HOST_DESCRIBE_WITH(detect::MeetingCapturedChatMessage, describe_record)
HOST_DESCRIBE_WITH(detect::MeetingChatCaptureResult, describe_record)
