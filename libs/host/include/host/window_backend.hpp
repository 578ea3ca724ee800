#pragma once
// What draws the windows and runs the main loop: the headless transport or the desktop toolkit. The
// application core drives it and it reports back through BackendEvents.
#include "host/desktop_services.hpp"
#include "host/error.hpp"
#include "host/menu.hpp"
#include "host/page.hpp"
#include "host/window.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Implemented by the application core. Callable from any thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // Close requested by the user, resized, moved, focus changes, destroyed.
  virtual void window_event(WindowEvent event) = 0;
  virtual void page_opened(const std::shared_ptr<Page>& page, std::string url) = 0;
  virtual void page_closed(const Page& page) = 0;
  // One bridge message (JSON text) from a page.
  virtual void page_message(const std::shared_ptr<Page>& page, std::string_view text) = 0;
  // A click on a tray menu item, on the main thread.
  virtual void menu_clicked(MenuEvent event) { (void)event; }
  // Sends an event to the pages of one window (a backend's own messages, e.g. "host://navigate").
  virtual void emit_to_pages(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    (void)label, (void)event, (void)payload;
  }
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Called once when the application is built, before any window exists.
  virtual std::expected<void, Error> start(BackendEvents& events) = 0;
  // Runs the main loop on the calling thread (which becomes the main thread) until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Queues a job for the main thread; false once the loop has ended.
  virtual bool post(std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;
  // After the loop (or instead of it): closes every page, stops serving and drops queued jobs.
  virtual void stop() = 0;

  // Window operations, callable from any thread. Each fails with "window not found: <label>" for an
  // unknown label; create fails for a label in use.
  virtual std::expected<void, Error> create(const WindowOptions& options) = 0;
  virtual std::expected<void, Error> destroy(std::string_view label) = 0;
  virtual std::expected<void, Error> show(std::string_view label) = 0;
  virtual std::expected<void, Error> hide(std::string_view label) = 0;
  virtual std::expected<void, Error> focus(std::string_view label) = 0;
  virtual std::expected<void, Error> set_size(std::string_view label, Size size) = 0;
  virtual std::expected<void, Error> set_position(std::string_view label, Position position) = 0;
  virtual std::expected<void, Error> set_maximized(std::string_view label, bool maximized) = 0;
  virtual std::expected<void, Error> navigate(std::string_view label, std::string url) = 0;
  // The smallest inner size (logical) the user can give the window; none lifts it.
  virtual std::expected<void, Error> set_min_size(std::string_view label, std::optional<Size> size) = 0;
  // Fails when the window system cannot do it (content protection has no X11 form).
  virtual std::expected<void, Error> set_flag(std::string_view label, WindowFlag flag, bool value) = 0;
  // Pointer input passes through the window (X11: an empty input shape) while `ignore` holds.
  virtual std::expected<void, Error> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Hands a script to the window's current page (main frame), without waiting for it to run; its
  // result and errors stay in the page.
  virtual std::expected<void, Error> eval(std::string_view label, std::string script) = 0;
  // Lets the window system move the window with the pointer (a drag handle of an undecorated window).
  virtual std::expected<void, Error> begin_move_drag(std::string_view label) = 0;
  virtual std::expected<WindowInfo, Error> info(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;

  // The displays, the primary one first when the window system names one; the pointer's position.
  virtual std::expected<std::vector<Monitor>, Error> monitors() const = 0;
  virtual std::expected<std::optional<Monitor>, Error> primary_monitor() const = 0;
  virtual std::expected<Position, Error> cursor_position() const = 0;

  // Tray icons, dialogs, clipboard and opener (virtual ones in the headless backend).
  virtual DesktopServices& services() = 0;
};

Error window_not_found(std::string_view label);
Error content_protection_unavailable();

}  // namespace host
