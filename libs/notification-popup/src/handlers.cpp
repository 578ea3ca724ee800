#include "notification-popup/handlers.hpp"

namespace notification_popup {

const std::string& popup_key(const Notification& notification) {
  return notification.key ? *notification.key : notification.title;
}

void PopupHandlers::on(PopupAction action, KeyHandler handler) {
  auto& slot = slots_[static_cast<std::size_t>(action)];
  KeyHandler replaced;
  std::lock_guard lock(slot.mutex);
  replaced = std::exchange(slot.handler, std::move(handler));
}

void PopupHandlers::on_option_selected(OptionHandler handler) {
  OptionHandler replaced;
  std::lock_guard lock(option_mutex_);
  replaced = std::exchange(option_handler_, std::move(handler));
}

void PopupHandlers::fire(PopupAction action, const std::string& key) {
  auto& slot = slots_[static_cast<std::size_t>(action)];
  std::lock_guard lock(slot.mutex);
  if (slot.handler) slot.handler(key);
}

void PopupHandlers::fire_option_selected(const std::string& key, std::int32_t index) {
  std::lock_guard lock(option_mutex_);
  if (option_handler_) option_handler_(key, index);
}

void PopupHandlers::clear() {
  for (std::size_t i = 0; i < slots_.size(); ++i) on(static_cast<PopupAction>(i), nullptr);
  on_option_selected(nullptr);
}

}  // namespace notification_popup
