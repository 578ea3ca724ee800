#pragma once
// The plugin's two notifications, and showing one through the notification plugin's seam.
#include <brevanto-upload/pending_reply.hpp>
#include <brevanto-upload/status.hpp>
#include <host/app_handle.hpp>
#include <notification-interface/notification.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace brevanto_plugin {

inline constexpr std::string_view kInviteKeyPrefix = "meeting-invite:";

// "<host> wants to record this call with you", key "meeting-invite:<id>", action "Accept", shown
// until the invite expires (at least 1 s).
notification_interface::Notification invite_notification(const brevanto_upload::PendingInvite& invite,
                                                         std::uint64_t now_s);

// The backlog notice's choice at one hourly check.
class BacklogNotice {
 public:
  // The notice due at `now_ms` (none before the epoch), or none; a notice given moves the once-a-day mark.
  std::optional<notification_interface::Notification> check(const brevanto_upload::Status& status,
                                                            std::optional<std::uint64_t> now_ms);

 private:
  std::optional<std::uint64_t> last_notice_ms_;
};

// Through notification_interface::NotificationShow in managed state; "notifications unavailable"
// without the notification plugin.
std::expected<void, std::string> show_notification(const host::AppHandle& app,
                                                   notification_interface::Notification notification);

}  // namespace brevanto_plugin
