#pragma once
// Notifications drawn by the app itself in an X11 session: undecorated popup windows
// (GTK_WINDOW_POPUP, never focused) at the top right of the primary monitor's work area, painted with
// Cairo and Pango, their options in a GtkMenu at the pointer. The stack of popup_stack.hpp decides;
// this file owns the windows.
//
// Every window operation runs on the main loop: `popup_show` and `popup_close_all` copy their request
// and hand it to `post` (kept in order, never waited for). The windows are 95% opaque (242/255) where
// a compositor runs; they have square corners. Painting: background (245, 245, 247); title in
// sans-serif 14 px semibold, other texts 11 px, both × resolution ÷ 96 (at least 96 dpi); the title and
// labels on one line cut with an ellipsis, the message and the details wrapped (a collapsed popup is
// as tall as its message's lines, `wrapped_text_height`); the action button grey (230, 230, 230) or red
// (196, 43, 28) for a destructive action; the time-out's progress bar (102, 153, 230) shrinking along
// the bottom; the close control "×" while the pointer is over the popup. Texts are plain, never markup.
#include "notification-popup/handlers.hpp"
#include "notification-popup/popup_icons.hpp"
#include "notification-popup/popup_stack.hpp"

#include <notification/manager.hpp>

#include <functional>
#include <memory>

typedef struct _cairo cairo_t;

namespace notification_popup {

struct DrawnPopupOptions {
  std::shared_ptr<PopupHandlers> handlers;
  // Runs a job on the main loop, in the order given; false when it was refused. None: an idle
  // source on GLib's default main context.
  std::function<bool(std::function<void()>)> post;
  PopupIconSources icons;
  PopupClocks clocks;
};

class DrawnPopup : public notification::NotificationPopup {
 public:
  explicit DrawnPopup(DrawnPopupOptions options);
  ~DrawnPopup() override;
  DrawnPopup(const DrawnPopup&) = delete;
  DrawnPopup& operator=(const DrawnPopup&) = delete;

  void popup_show(const Notification& notification) override;
  void popup_close_all() override;

  struct Windows;

 private:
  std::function<bool(std::function<void()>)> post_;
  std::shared_ptr<Windows> windows_;
};

// Whether GDK's default display is an X11 one (the drawn form's condition). Main thread.
bool drawn_popups_supported();

// The height of `text` in the message font at `resolution`, wrapped to `width` pixels, with a little room
// to spare; a text of one line is `kMessageLineHeight` (what the drawn popups' stack lays a message out in).
std::int32_t wrapped_text_height(const std::string& text, std::int32_t width, double resolution);

// Paints one popup into `cr` (its window's whole area); `icon` may be null. Reads the entry only.
void paint_popup(cairo_t* cr, const PopupEntry& entry, GdkPixbuf* icon, std::chrono::steady_clock::time_point now,
                 std::int64_t unix_now, double resolution);

}  // namespace notification_popup
