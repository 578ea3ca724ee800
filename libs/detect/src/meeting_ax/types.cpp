#include "detect/meeting_ax/types.hpp"

namespace detect {

std::string_view platform_name(MeetingPlatform platform) {
  switch (platform) {
    case MeetingPlatform::Zoom: return "Zoom";
    case MeetingPlatform::GoogleMeet: return "GoogleMeet";
    case MeetingPlatform::MicrosoftTeams: return "MicrosoftTeams";
    case MeetingPlatform::Slack: return "Slack";
    case MeetingPlatform::Discord: return "Discord";
    case MeetingPlatform::Webex: return "Webex";
    case MeetingPlatform::Unknown: break;
  }
  return "Unknown";
}

std::string_view platform_slug(MeetingPlatform platform) {
  switch (platform) {
    case MeetingPlatform::Zoom: return "zoom";
    case MeetingPlatform::GoogleMeet: return "google-meet";
    case MeetingPlatform::MicrosoftTeams: return "microsoft-teams";
    case MeetingPlatform::Slack: return "slack";
    case MeetingPlatform::Discord: return "discord";
    case MeetingPlatform::Webex: return "webex";
    case MeetingPlatform::Unknown: break;
  }
  return "unknown";
}

MeetingSurface meeting_surface(MeetingPlatform platform, bool browser) {
  if (browser) return MeetingSurface::Web;
  return platform == MeetingPlatform::Unknown ? MeetingSurface::Unknown : MeetingSurface::Native;
}

}  // namespace detect
