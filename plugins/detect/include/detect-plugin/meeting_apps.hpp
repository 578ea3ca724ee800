#pragma once
// Which application an id, an executable or a desktop file stands for: the 39 known meeting
// applications and browsers, their canonical ids, families and native platforms, and which platform
// a browser window shows (its title, confirmed by the controls of its accessibility tree).
#include <detect/meeting_ax/snapshot.hpp>
#include <detect/meeting_ax/types.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detect_plugin {

using detect::AxNode;
using detect::MeetingPlatform;

struct KnownMeetingApp {
  std::string_view id;
  bool browser = false;
  std::string_view family;  // the id itself for a browser
  MeetingPlatform platform = MeetingPlatform::Unknown;
};

// The ten meeting applications, then the 29 browsers: the search order of everything below.
const std::vector<KnownMeetingApp>& known_meeting_apps();

// A known id as it stands, else the executable's or desktop file's stem through the alias table
// ("/usr/bin/zoom" gives "us.zoom.xos"), else the trimmed input.
std::string canonical_app_id(std::string_view input);
std::optional<std::string> app_family_key(std::string_view id);
MeetingPlatform native_meeting_platform(std::string_view id);
bool is_browser_app(std::string_view id);
// The candidates whose family one of the bundle ids belongs to, one per family, in candidate order.
std::vector<std::string> select_known_apps_for_bundle_ids(const std::vector<std::string>& candidates,
                                                          const std::vector<std::string>& bundle_ids);
std::optional<std::string> google_meet_code_from_title(std::string_view title);
bool is_in_meeting_control(MeetingPlatform platform, const AxNode& node);
bool is_validated_meeting_control(MeetingPlatform platform, const AxNode& node);
MeetingPlatform web_meeting_platform(const std::optional<std::string>& title, const std::vector<AxNode>& nodes);

}  // namespace detect_plugin
