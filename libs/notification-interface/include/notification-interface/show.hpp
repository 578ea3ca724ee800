#pragma once
// The seam back-end code shows notifications through: the notification plugin places it in the
// application's managed state (any thread may call both).
#include "notification-interface/notification.hpp"

#include <expected>
#include <functional>
#include <string>

namespace notification_interface {

struct NotificationShow {
  std::function<std::expected<void, std::string>(Notification)> show;
  std::function<std::expected<void, std::string>()> clear;
};

}  // namespace notification_interface
