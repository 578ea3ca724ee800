#pragma once
// The six slots through which a popup reports what the user did with a notification, each naming the
// notification by its popup key (its `key`, else its title). Any thread may register; a popup fires
// them from its own thread, holding the slot's lock while the handler runs (so a handler must not
// register one of its own kind).
#include <notification-interface/notification.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace notification_popup {

using notification_interface::Notification;

// The record's key, or its title when it has none: two notifications with one popup key never stand
// side by side.
const std::string& popup_key(const Notification& notification);

enum class PopupAction {
  confirm,        // the body of a notification without options
  accept,         // the main action
  dismiss,        // the close control
  timeout,        // its time ran out, or its start time is 300 s past
  footer_action,  // the footer's action label
};

class PopupHandlers {
 public:
  using KeyHandler = std::function<void(const std::string& popup_key)>;
  // 0 to n - 1 for the record's n options, n for the last entry, "Create New Note...".
  using OptionHandler = std::function<void(const std::string& popup_key, std::int32_t index)>;

  void on(PopupAction action, KeyHandler handler);
  void on_option_selected(OptionHandler handler);
  // Calls the registered handler, if any.
  void fire(PopupAction action, const std::string& popup_key);
  void fire_option_selected(const std::string& popup_key, std::int32_t index);
  // Drops every handler (at exit, so that nothing they hold outlives the application).
  void clear();

 private:
  struct KeySlot {
    std::mutex mutex;
    KeyHandler handler;
  };
  std::array<KeySlot, 5> slots_;
  std::mutex option_mutex_;
  OptionHandler option_handler_;
};

inline constexpr std::string_view kCreateNewNoteLabel = "Create New Note...";
inline constexpr std::string_view kDefaultActionLabel = "Open Brevanto";

}  // namespace notification_popup
