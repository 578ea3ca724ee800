#pragma once
// Notifications shown by the desktop's notification server (org.freedesktop.Notifications over
// D-Bus), for sessions where the app draws no popups of its own (headless, Wayland).
//
// One server notification per popup key (a later one replaces it through `replaces_id` and goes to the
// end); five at most (the oldest is closed, no handler). Actions: "default" (the body: confirm), the
// main action ("accept", labelled with `action_label` or "Open Brevanto") or, when the record has
// options, one action per option and "Create New Note..." (option selected), and the footer's label
// ("footer"). The server's close reasons 1 and 2 are the time-out and dismiss; a notification whose
// `start_time` lies 300 s in the past times out. `timeout` becomes `expire_timeout` (none or zero:
// never). The summary, the body and the action labels are escaped when the server reads markup.
//
// All D-Bus work runs on one thread, "notify-dbus", with a main context of its own, started on the
// first show (a close-all before it has nothing to close); requests are applied in order and never waited for (only the first waits for the
// start). A start that fails logs "notification_thread_start_failed" and is tried again at the next
// request.
#include "notification-popup/handlers.hpp"

#include <notification/manager.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace notification_popup {

struct DbusPopupOptions {
  std::shared_ptr<PopupHandlers> handlers;
  // The bus to use; none: the session bus.
  std::optional<std::string> bus_address;
  std::string app_name = "Brevanto";
  // The wall clock for the start-time rule.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class DbusPopup : public notification::NotificationPopup {
 public:
  explicit DbusPopup(DbusPopupOptions options);
  ~DbusPopup() override;
  DbusPopup(const DbusPopup&) = delete;
  DbusPopup& operator=(const DbusPopup&) = delete;

  void popup_show(const Notification& notification) override;
  void popup_close_all() override;
  // Waits until every request made so far has been applied (for tests); false when no thread runs.
  bool flush();

  struct Thread;

 private:
  DbusPopupOptions options_;
  std::mutex start_mutex_;
  std::shared_ptr<Thread> thread_;
};

// A text sent to the server (the summary, the body, an action's label): escaped for a server that
// reads markup (it advertises "body-markup"; some such servers read the summary and labels as markup
// too), as it stands for one that does not.
std::string dbus_text(std::string_view text, bool markup);
// The server's milliseconds for a record's time-out: 0 (never) without one or for zero, at least 1.
std::int32_t dbus_expire_timeout(const Notification& notification);

}  // namespace notification_popup
