#include "notices.hpp"

#include <notification-interface/show.hpp>

#include <algorithm>

namespace brevanto_plugin {

namespace notify = notification_interface;

notify::Notification invite_notification(const brevanto_upload::PendingInvite& invite, std::uint64_t now_s) {
  const std::uint64_t left = invite.expires_at_s > now_s ? invite.expires_at_s - now_s : 0;
  return notify::NotificationBuilder(invite.host_name + " wants to record this call with you",
                                     "Accept to record your side of the call. Nothing is recorded unless you accept.")
      .key(std::string(kInviteKeyPrefix) + invite.invite_id)
      .action_label("Accept")
      .timeout({std::max<std::uint64_t>(left, 1), 0})
      .build();
}

std::optional<notify::Notification> BacklogNotice::check(const brevanto_upload::Status& status,
                                                         std::optional<std::uint64_t> now_ms) {
  constexpr std::uint64_t kDay = 86'400'000;
  if (!now_ms || !status.enrolled || !status.oldest_pending_unix_ms) return std::nullopt;
  const auto waited = *now_ms > *status.oldest_pending_unix_ms ? *now_ms - *status.oldest_pending_unix_ms : 0;
  if (waited < kDay) return std::nullopt;
  // Counted in whole seconds: 86 399 999 ms after the last notice is still within its day.
  if (last_notice_ms_ && (*now_ms < *last_notice_ms_ || (*now_ms - *last_notice_ms_) / 1000 < 86'400)) return std::nullopt;
  last_notice_ms_ = now_ms;
  const std::string message =
      status.blocked ? "This computer was disconnected from your team. Open Settings to enter a new invite code."
                     : std::to_string(status.pending_files) +
                           " recordings have been waiting more than a day to upload. Check your internet connection.";
  return notify::NotificationBuilder("Recordings not uploaded", message)
      .key("brevanto-upload-backlog")
      .timeout({30, 0})
      .build();
}

std::expected<void, std::string> show_notification(const host::AppHandle& app, notify::Notification notification) {
  auto seam = app.try_state<notify::NotificationShow>();
  if (!seam || !seam->show) return std::unexpected(std::string("notifications unavailable"));
  return seam->show(std::move(notification));
}

}  // namespace brevanto_plugin
