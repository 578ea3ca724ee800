#pragma once
// The "notification" plugin: the front end's `show_notification {v}` and `clear_notifications`, the
// back end's `notification_interface::NotificationShow` (managed state), both through one
// notification manager; what the user then does with a notification comes back to every window as
// "notification-event" with the notification's key and source. Focusing the main window clears all.
#include <host/app_handle.hpp>
#include <host/event.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>
#include <notification-interface/notification.hpp>
#include <notification-popup/handlers.hpp>
#include <notification/manager.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace notification_plugin {

using notification_interface::NotificationSource;

// What the user did, with the popup key and the source the notification was shown with (none when
// its context was taken already, expired, or never kept).
namespace event {
template <int Kind>
struct KeyAndSource {
  std::string key;
  std::optional<NotificationSource> source;
  bool operator==(const KeyAndSource&) const = default;
};
template <int Kind>
constexpr auto json_schema(json::tag<KeyAndSource<Kind>>) {
  return json::record<KeyAndSource<Kind>>("variant NotificationEvent", json::field("key", &KeyAndSource<Kind>::key),
                                          json::field("source", &KeyAndSource<Kind>::source));
}
using Confirm = KeyAndSource<0>;
using Accept = KeyAndSource<1>;
using Dismiss = KeyAndSource<2>;
using Timeout = KeyAndSource<3>;
using FooterAction = KeyAndSource<4>;
struct OptionSelected {
  std::string key;
  std::optional<NotificationSource> source;
  std::int32_t selected_index = 0;
  bool operator==(const OptionSelected&) const = default;
};
constexpr auto json_schema(json::tag<OptionSelected>) {
  return json::record<OptionSelected>("variant NotificationEvent::OptionSelected",
                                      json::field("key", &OptionSelected::key),
                                      json::field("source", &OptionSelected::source),
                                      json::field("selected_index", &OptionSelected::selected_index));
}
}  // namespace event

struct NotificationEvent : std::variant<event::Confirm, event::Accept, event::Dismiss, event::Timeout,
                                        event::OptionSelected, event::FooterAction> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<NotificationEvent>) {
  return json::internally_tagged<NotificationEvent>(
      "NotificationEvent", "type", json::alternative<event::Confirm>("notification_confirm"),
      json::alternative<event::Accept>("notification_accept"), json::alternative<event::Dismiss>("notification_dismiss"),
      json::alternative<event::Timeout>("notification_timeout"),
      json::alternative<event::OptionSelected>("notification_option_selected"),
      json::alternative<event::FooterAction>("notification_footer_action"));
}

inline const host::Event<NotificationEvent> kNotificationEvent{"plugin:notification:notification-event",
                                                               "What the user did with a notification."};

struct NotificationPluginOptions {
  // Where notifications are shown, reporting the user's actions to `handlers`; none: drawn popups in
  // an X11 session, else the desktop's notification server on the session bus.
  std::function<std::shared_ptr<notification::NotificationPopup>(std::shared_ptr<notification_popup::PopupHandlers>)>
      make_popup;
};

host::Plugin notification_plugin_init(NotificationPluginOptions options = {});

// Declares "allow-show-notification", "deny-show-notification", "allow-clear-notifications" and
// "deny-clear-notifications" and grants both commands to the main window.
void grant_main_window(host::PermissionTables& tables);

// Whether meeting detection may announce what it detects: the settings' "notification"."detect"
// boolean, true when the file, the member or a boolean is missing.
bool notification_detect_enabled(const host::AppHandle& app);

}  // namespace notification_plugin
