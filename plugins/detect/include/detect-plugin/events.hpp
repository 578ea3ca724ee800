#pragma once
// The plugin's one event, "plugin:detect:detect-event", tagged by "type": micDetected (an application
// held the microphone for the threshold), micStopped (applications let it go), micMuted and
// sleepStateChanged (kept for the front end; nothing here produces them). Sent to the main window only.
#include <detect/installed_app.hpp>
#include <host/app_handle.hpp>
#include <host/event.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace detect_plugin {

using detect::InstalledApp;

namespace event {
struct MicDetected {
  std::string key;
  std::vector<InstalledApp> apps;
  std::uint64_t duration_secs = 0;
  bool operator==(const MicDetected&) const = default;
};
constexpr auto json_schema(json::tag<MicDetected>) {
  return json::record<MicDetected>("variant DetectEvent::MicDetected", json::field("key", &MicDetected::key),
                                   json::field("apps", &MicDetected::apps),
                                   json::field("duration_secs", &MicDetected::duration_secs));
}
struct MicStopped {
  std::vector<InstalledApp> apps;
  bool operator==(const MicStopped&) const = default;
};
constexpr auto json_schema(json::tag<MicStopped>) {
  return json::record<MicStopped>("variant DetectEvent::MicStopped", json::field("apps", &MicStopped::apps));
}
template <int Kind>
struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
};
template <int Kind>
constexpr auto json_schema(json::tag<Flag<Kind>>) {
  return json::record<Flag<Kind>>("variant DetectEvent", json::field("value", &Flag<Kind>::value));
}
using MicMuted = Flag<0>;
using SleepStateChanged = Flag<1>;
}  // namespace event

struct DetectEvent : std::variant<event::MicDetected, event::MicStopped, event::MicMuted, event::SleepStateChanged> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<DetectEvent>) {
  return json::internally_tagged<DetectEvent>(
      "DetectEvent", "type", json::alternative<event::MicDetected>("micDetected"),
      json::alternative<event::MicStopped>("micStopped"), json::alternative<event::MicMuted>("micMuted"),
      json::alternative<event::SleepStateChanged>("sleepStateChanged"));
}

inline const host::Event<DetectEvent> kDetectEvent{"plugin:detect:detect-event",
                                                   "What meeting detection noticed: microphone use and its end."};

// Sends the event to the main window; a failure (no such window) is dropped.
void emit_detect_event(const host::AppHandle& app, const DetectEvent& event);

}  // namespace detect_plugin
