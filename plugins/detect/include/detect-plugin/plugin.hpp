#pragma once
// The "detect" plugin: meeting detection's thirteen commands and "detect-event". At set-up it starts
// the microphone-usage detector; its reports arm and cancel the tracker's timers (tracker.hpp).
//
// Commands: list_installed_applications, get_installed_application_icons, list_mic_using_applications,
// set_respect_do_not_disturb, set_ignored_bundle_ids, set_included_bundle_ids,
// list_default_ignored_bundle_ids, inspect_meeting_accessibility, send_meeting_chat_message,
// capture_meeting_chat_messages, get_preferred_languages, get_current_locale_identifier,
// set_mic_active_threshold.
#include "detect-plugin/events.hpp"
#include "detect-plugin/meeting_windows.hpp"
#include "detect-plugin/tracker.hpp"

#include <detect/installed_apps.hpp>
#include <detect/mic/detector.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace detect_plugin {

// An installed application's icon as a data URL; this platform lists none.
struct InstalledApplicationIcon {
  std::string id;
  std::string data_url;
  bool operator==(const InstalledApplicationIcon&) const = default;
};
constexpr auto json_schema(json::tag<InstalledApplicationIcon>) {
  return json::record<InstalledApplicationIcon>("InstalledApplicationIcon",
                                                json::field("id", &InstalledApplicationIcon::id),
                                                json::field("dataUrl", &InstalledApplicationIcon::data_url));
}

struct DetectPluginOptions {
  // The detector's query, made on its thread; none: PulseAudio over one kept connection.
  detect::MicDetector::QueryFactory detector_query;
  std::chrono::milliseconds detector_interval{1000};
  // The commands' microphone query; none: a PulseAudio connection per call.
  detect::MicQuery mic_query;
  // The user's switch; none: the notification plugin's reading of settings.json.
  DetectEnabled detect_enabled;
  // Processes, windows and their accessibility trees; none: /proc, X11 and AT-SPI.
  std::shared_ptr<MeetingDesktop> desktop;
  // The environment the installed applications and languages are read from; none: the process's.
  std::function<std::optional<std::string>(const char*)> env;
};

host::Plugin detect_plugin_init(DetectPluginOptions options = {});

// The detector the plugin started (tests stop it to end its thread before the app goes).
struct DetectorState {
  std::shared_ptr<detect::MicDetector> detector;
};

}  // namespace detect_plugin
