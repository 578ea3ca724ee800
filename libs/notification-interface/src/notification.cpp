#include "notification-interface/notification.hpp"

namespace notification_interface {

std::optional<NotificationIcon> NotificationIcon::from_app_id(std::string_view id) {
  if (id.empty()) return std::nullopt;
  if (id.starts_with("pid:")) return std::nullopt;
  const auto path = [&] { return NotificationIcon{icon::Path{std::string(id)}}; };
  if (id.starts_with('/')) return path();
  if (id.size() == 1) return NotificationIcon{icon::BundleId{std::string(id)}};
  if (id.starts_with("~/") || id.starts_with("~\\") || id.starts_with("\\\\")) return path();
  const char drive = static_cast<char>(id[0] | 0x20);  // ASCII letters only, either case
  if (id.size() >= 3 && drive >= 'a' && drive <= 'z' && id[1] == ':' && (id[2] == '/' || id[2] == '\\')) return path();
  return NotificationIcon{icon::BundleId{std::string(id)}};
}

std::optional<NotificationIcon> NotificationSource::default_icon() const {
  if (std::holds_alternative<source::CalendarEvent>(*this))
    return NotificationIcon{icon::Overlay{asset::AppIcon{}, asset::Calendar{}}};
  if (const auto* mic = std::get_if<source::MicDetected>(this)) {
    for (const auto& id : mic->app_ids)
      if (auto found = NotificationIcon::from_app_id(id)) return found;
  }
  return std::nullopt;
}

Notification NotificationBuilder::build() {
  if (!record_.icon && record_.source) record_.icon = record_.source->default_icon();
  return std::move(record_);
}

}  // namespace notification_interface
