#pragma once
// A cheap, copyable handle to the running application, usable from any thread.
#include "host/context.hpp"
#include "host/descriptors.hpp"
#include "host/error.hpp"
#include "host/event.hpp"
#include "host/menu.hpp"
#include "host/state.hpp"
#include "host/window.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <json/write.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class AppCore;
class DesktopServices;
class Window;
class WindowBackend;
struct Plugin;

using MenuEventHandler = std::function<void(class AppHandle, const MenuEvent&)>;
// Told the window label of a page that has gone (closed, reloaded, its web process ended).
using PageClosedHandler = std::function<void(class AppHandle, const std::string& label)>;
// A back-end listener of an event: the payload as JSON text.
using EventListener = std::function<void(const std::string& payload)>;
using ListenerId = std::uint64_t;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const Config& config() const;
  // The per-window permission tables the bridge checks calls against.
  const PermissionTables& permissions() const;
  boost::asio::any_io_executor executor() const;

  template <class T>
  T& state() const { return state_map().get<T>(); }
  template <class T>
  std::shared_ptr<T> try_state() const { return state_map().try_get<T>(); }
  template <class T>
  void manage(T value) const { state_map().manage(std::make_shared<T>(std::move(value))); }
  // The same for a state that cannot be moved (locks, atomics), looked up as T.
  template <class T>
  void manage_shared(std::shared_ptr<T> value) const { state_map().manage(std::move(value)); }

  // Emits to every page of every window.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // Emits to the pages of one window; fails with "window not found: <label>" when it does not exist.
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     const nlohmann::json& payload) const;
  // The same with a payload already written as JSON text (a typed payload keeps its declared key order).
  void emit_text(std::string_view event, std::string json_text) const;
  std::expected<void, Error> emit_text_to(std::string_view label, std::string_view event, std::string json_text) const;
  // The same with the text only borrowed for the call (it is copied into each page's message), so
  // that a caller can write every payload into one reused buffer.
  void emit_borrowed_text(std::string_view event, std::string_view json_text) const;
  template <class P>
  void emit(const Event<P>& event, const P& payload) const { emit_text(event.name, json::to_text(payload)); }
  template <class P>
  std::expected<void, Error> emit_to(std::string_view label, const Event<P>& event, const P& payload) const {
    return emit_text_to(label, event.name, json::to_text(payload));
  }

  // Back-end listeners: every emit of `event` (to every window or to one) reaches `listener` too, on
  // the emitting thread, after the pages were sent theirs. A listener may listen and unlisten itself.
  ListenerId listen(std::string_view event, EventListener listener) const;
  // Removes the listener; an unknown id is ignored.
  void unlisten(ListenerId id) const;

  // Asks the application to end with `code`: the run-event handler sees "exit requested" first and may
  // hold it back; otherwise "exit" follows and the event loop returns the code.
  void exit(int code) const;
  // Runs the exit steps ("exit", closing the windows) and replaces the process with a new instance of
  // the program with the same arguments.
  void restart() const;

  // Runs `job` on the main thread: at once when called there, otherwise queued. Fails with
  // "event loop has ended" once the loop is over.
  std::expected<void, Error> run_on_main_thread(std::function<void()> job) const;

  // Adds a plugin to the running application: runs its set-up step on the calling thread, then makes
  // its commands and hooks live. Fails with "invalid plugin name: <name>", "plugin already registered:
  // <name>" or the set-up step's error (the plugin is then not added).
  std::expected<void, Error> add_plugin(Plugin plugin) const;

  // Registers an application-wide menu-event handler; every handler sees every menu event, on the
  // main thread, in registration order.
  void on_menu_event(MenuEventHandler handler) const;
  // Hands a menu click to the handlers (called by whatever shows the menu).
  void deliver_menu_event(MenuEvent event) const;

  std::expected<Window, Error> create_window(WindowOptions options) const;
  std::optional<Window> window(std::string_view label) const;
  // Whether a page of window `label` is connected now (loaded in its web view, or a headless client
  // on the bridge): an event sent to the window reaches someone.
  bool page_connected(std::string_view label) const;
  // Registers an application-wide handler of pages that have gone: it runs on the thread that reports
  // the page gone (the bridge's I/O thread, or the main thread), once the page no longer counts as
  // connected.
  void on_page_closed(PageClosedHandler handler) const;
  std::vector<std::string> window_labels() const;

  // Displays (physical pixels), the primary one, the one at a point, and the pointer's position.
  std::expected<std::vector<Monitor>, Error> monitors() const;
  std::expected<std::optional<Monitor>, Error> primary_monitor() const;
  std::expected<std::optional<Monitor>, Error> monitor_from_point(Position point) const;
  std::expected<Position, Error> cursor_position() const;

  const AppDescriptors& descriptors() const;
  const WindowBackend& backend() const;
  // Tray icons, message dialogs, the clipboard and the opener of the backend.
  DesktopServices& desktop_services() const;

  AppCore& core() const { return *core_; }
  // A reference that does not keep the application alive, for objects the application itself holds
  // (a strong handle there would be a cycle): AppHandle(weak.lock()) once it is still running.
  std::weak_ptr<AppCore> weak() const { return core_; }

 private:
  StateMap& state_map() const;
  std::shared_ptr<AppCore> core_;
};

// A window by label. Operations on a window that no longer exists fail with
// "window not found: <label>".
class Window {
 public:
  Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  std::expected<void, Error> show() const;
  std::expected<void, Error> hide() const;
  std::expected<void, Error> focus() const;
  // Asks to close: the window-event handlers see "close requested" and may keep the window.
  std::expected<void, Error> close() const;
  // Destroys the window without asking.
  std::expected<void, Error> destroy() const;
  std::expected<void, Error> set_size(Size size) const;
  std::expected<void, Error> set_position(Position position) const;
  std::expected<void, Error> set_maximized(bool maximized) const;
  std::expected<void, Error> navigate(std::string url) const;
  std::expected<WindowInfo, Error> info() const;

  // Queries (physical pixels unless named logical).
  std::expected<double, Error> scale_factor() const;
  std::expected<Size, Error> inner_size() const;
  std::expected<Size, Error> outer_size() const;
  std::expected<Position, Error> outer_position() const;
  std::expected<bool, Error> is_maximized() const;
  std::expected<bool, Error> is_fullscreen() const;
  // The monitor that holds most of the window; none when it is on no monitor.
  std::expected<std::optional<Monitor>, Error> current_monitor() const;

  // Logical setters: the value times the window's scale factor, rounded to whole pixels.
  std::expected<void, Error> set_logical_size(LogicalSize size) const;
  std::expected<void, Error> set_logical_position(LogicalPosition position) const;
  std::expected<void, Error> set_min_size(std::optional<LogicalSize> size) const;
  std::expected<void, Error> set_decorations(bool on) const;
  std::expected<void, Error> set_always_on_top(bool on) const;
  std::expected<void, Error> set_fullscreen(bool on) const;
  std::expected<void, Error> set_focusable(bool on) const;
  std::expected<void, Error> set_content_protected(bool on) const;
  std::expected<void, Error> begin_move_drag() const;
  // Pointer input passes through the window to what lies below while `ignore` holds.
  std::expected<void, Error> set_ignore_cursor_events(bool ignore) const;
  // Runs `script` in the window's current page (main frame); fails only when it cannot be handed over.
  std::expected<void, Error> eval(std::string script) const;

 private:
  AppHandle app_;
  std::string label_;
};

}  // namespace host
