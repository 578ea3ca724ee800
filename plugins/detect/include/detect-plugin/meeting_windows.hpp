#pragma once
// Meeting windows on the desktop and what their accessibility trees show: the processes of known
// meeting applications and browsers, their visible windows, the inspection of each window
// (`inspect_meeting_accessibility`) and the capture of the one mic-holding meeting's chat
// (`capture_meeting_chat_messages`). `MeetingDesktop` is where processes, windows and snapshots come
// from (/proc, X11 and AT-SPI; tests script it).
#include "detect-plugin/meeting_apps.hpp"

#include <detect/desktop.hpp>
#include <detect/meeting_ax/scope.hpp>
#include <detect/meeting_ax/types.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace detect_plugin {

class MeetingDesktop {
 public:
  virtual ~MeetingDesktop() = default;
  virtual std::vector<detect::ProcessEntry> processes() = 0;
  virtual std::expected<std::vector<detect::DesktopWindow>, std::string> windows(const std::set<std::int64_t>& pids) = 0;
  virtual std::expected<detect::AxSnapshot, std::string> snapshot(const detect::DesktopWindow& window) = 0;
  // "failed to connect to the AT-SPI accessibility bus: ..." when the trees cannot be read at all.
  virtual std::optional<std::string> accessibility_unavailable() = 0;
};

// /proc, X11 and libs/accessibility's AT-SPI client.
std::shared_ptr<MeetingDesktop> linux_meeting_desktop();

struct MeetingAppProcess {
  std::string app_id;  // a known application's id
  std::string name;    // the process's name
  std::int32_t pid = 0;
  bool operator==(const MeetingAppProcess&) const = default;
};

// The topmost running, non-zombie processes of the application's family.
std::vector<MeetingAppProcess> find_app_processes(const std::vector<detect::ProcessEntry>& processes,
                                                  std::string_view app_id);
// Those of every known application, each process once (under the first row that finds it).
std::vector<MeetingAppProcess> list_meeting_app_processes(const std::vector<detect::ProcessEntry>& processes);

std::vector<detect::MeetingAccessibilityInspection> inspect_meeting_windows(MeetingDesktop& desktop);

// The web identity of a browser chat ("https://meet.google.com/<code>" or "atspi://<slug>/<title>")
// with the located elements, hashed; none without a scope, an identity or the ids.
std::optional<std::string> web_chat_context_id(const std::vector<detect::AxNode>& nodes,
                                               const std::optional<std::string>& title, MeetingPlatform platform);

detect::MeetingChatCaptureResult capture_meeting_chat(MeetingDesktop& desktop, const std::vector<std::string>& mic_app_ids);

// The fixed answer of `send_meeting_chat_message`: nothing is typed into other applications.
detect::MeetingChatSendResult meeting_chat_send_refusal();

}  // namespace detect_plugin
