#pragma once
// The drawn popups on screen, oldest at the top of the work area's right side, and what the pointer
// and the passing of time do to them. The stack decides; a `PopupSurfaces` makes, moves and removes
// the windows and runs the options menu. Everything here runs on one thread (the main loop's).
//
// A show replaces the popup of the same popup key (no handler; the new one goes to the bottom) and
// evicts the oldest while five stand (no handler). A collapsed popup is as tall as its message wrapped
// needs (measured by the surfaces). Stacking: x = work area right − 384, the first at work area top +
// 15, each next one 10 px below the one above. Clicks: the close control dismisses,
// the action button accepts, "Options" (or the body of a popup with options) opens the menu, the
// footer's label fires its action, the body of a popup with details toggles them, any other body
// confirms. A tick closes a popup whose countdown ran out or whose start time is 300 s past (time-out).
#include "notification-popup/handlers.hpp"
#include "notification-popup/popup_model.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace notification_popup {

using PopupWindowId = std::uint64_t;

class PopupSurfaces {
 public:
  virtual ~PopupSurfaces() = default;
  // The primary monitor's work area; none when it cannot be known.
  virtual std::optional<Rect> work_area() = 0;
  // A window shown without focus at `frame` for `notification`; 0 when none could be made.
  virtual PopupWindowId create(const Notification& notification, Rect frame) = 0;
  virtual void move(PopupWindowId window, Rect frame) = 0;
  virtual void redraw(PopupWindowId window) = 0;
  virtual void destroy(PopupWindowId window) = 0;
  // Opens the menu of `entries` at the pointer without waiting; a choice comes back through
  // `PopupStack::option_chosen` with `key` and the entry's index.
  virtual void show_options(PopupWindowId window, const std::string& key, const std::vector<std::string>& entries) = 0;
  // The height in pixels of `text` in a popup's message font, wrapped to `width`; one line where the
  // window system measures no text.
  virtual std::int32_t text_height(const std::string& /*text*/, std::int32_t /*width*/) { return kMessageLineHeight; }
};

struct PopupClocks {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Whole seconds since 1970.
  std::function<std::int64_t()> unix_now = [] {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
};

struct PopupEntry {
  Notification notification;
  std::string key;
  std::optional<PopupTimeout> timeout;
  PopupWindowId window = 0;
  PopupLayout layout;
  bool hovered = false;
  bool expanded = false;
};

enum class CloseReason { dismissed, timed_out, handled, evicted };

class PopupStack {
 public:
  PopupStack(PopupSurfaces& surfaces, std::shared_ptr<PopupHandlers> handlers, PopupClocks clocks = {});

  void show(const Notification& notification);
  void close_all();

  void click(PopupWindowId window, std::int32_t x, std::int32_t y);
  void pointer_entered(PopupWindowId window);
  void pointer_left(PopupWindowId window);
  void tick(PopupWindowId window);
  // An entry of the options menu opened for `key` (0 to n − 1 the options, n "Create New Note...").
  void option_chosen(const std::string& key, std::int32_t index);

  const PopupEntry* find(PopupWindowId window) const;
  const std::vector<PopupEntry>& entries() const { return entries_; }
  const PopupClocks& clocks() const { return clocks_; }

  static constexpr std::size_t kMostShown = 5;

 private:
  PopupEntry* find_mut(PopupWindowId window);
  void close(const std::string& key, CloseReason reason);
  void place();
  void toggle_details(PopupEntry& entry);
  // The collapsed layout, grown to the wrapped height of the popup's status line.
  PopupLayout collapsed_layout(const Notification& notification);
  void open_options(const PopupEntry& entry);
  Rect work_area();

  PopupSurfaces& surfaces_;
  std::shared_ptr<PopupHandlers> handlers_;
  PopupClocks clocks_;
  std::vector<PopupEntry> entries_;  // oldest first
};

}  // namespace notification_popup
