#pragma once
// One desktop window: a GtkWindow holding a WebKitWebView that shows the app's pages. It turns the
// toolkit's signals into calls on its listener. Main thread only.
#include "desktop_job_queue.hpp"
#include "desktop_page.hpp"
#include "host/window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace host {

class DesktopWindow;

class DesktopWindowListener {
 public:
  virtual ~DesktopWindowListener() = default;
  // The user asked to close the window; it stays open until destroyed.
  virtual void close_requested(DesktopWindow& window) = 0;
  // The window system placed or sized the window (reported again even when nothing changed).
  virtual void configured(DesktopWindow& window, Size size, Position position) = 0;
  virtual void focus_changed(DesktopWindow& window, bool focused) = 0;
  virtual void maximized_changed(DesktopWindow& window, bool maximized) = 0;
  // The page's address changed, within its document included; `path` is its path, query and fragment.
  virtual void location_changed(DesktopWindow& window, std::string path) = 0;
  virtual void page_loaded(const std::shared_ptr<DesktopPage>& page, std::string path) = 0;
  virtual void page_gone(const DesktopPage& page) = 0;
  virtual void page_message(const std::shared_ptr<DesktopPage>& page, std::string_view text) = 0;
};

class DesktopWindow {
 public:
  // Starts loading `uri` (an app URI) right away; the window stays hidden until show().
  DesktopWindow(const WindowOptions& options, const std::string& uri, WebKitWebContext* context,
                std::shared_ptr<DesktopJobQueue> jobs, DesktopWindowListener& listener);
  // Destroys the widgets without reporting anything more.
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  const std::string& label() const { return label_; }

  // A window shown before its first page has run appears once it has: at the page's first message
  // (its scripts run, its first frame follows), when the load fails or the page's process ends, or
  // after kRevealLimitMs at the latest. So it never shows an empty view while the web process starts
  // and the page loads. A focus request waits for it too.
  void show();
  void hide();
  void focus();
  void resize(Size size);
  void move(Position position);
  void set_maximized(bool maximized);
  void set_min_size(std::optional<Size> size);  // logical
  void set_flag(WindowFlag flag, bool value);
  // An empty input shape lets the pointer through to the windows below; false restores the default.
  void set_ignore_cursor_events(bool ignore);
  // Runs a script in the current page's main frame; the result is dropped.
  void eval(const std::string& script);
  // Hands the window to the window manager to follow the pointer (primary button).
  void begin_move_drag();
  // The window's scale factor and its frame in physical pixels (the inner size when not realized).
  int scale_factor() const;
  Size outer_size() const;
  WebKitWebView* web_view() const;
  void load(const std::string& uri);
  // Closes the current page, if any, and reports it gone.
  void close_page();

 private:
  struct Signals;  // the toolkit's callbacks
  friend struct Signals;

  void apply_functions();
  // The first page runs (or never will): a pending show happens now.
  void reveal();
  // Reveals a window whose loaded page has no script (it will never send a message).
  void reveal_if_static();

  static constexpr unsigned kRevealLimitMs = 3000;

  std::string label_;
  WindowAttributes attributes_;
  std::shared_ptr<DesktopJobQueue> jobs_;
  DesktopWindowListener& listener_;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::shared_ptr<DesktopPage> page_;  // the committed document, if any
  bool first_page_ran_ = false;
  bool reveal_pending_ = false;
  bool focus_pending_ = false;
  unsigned reveal_limit_ = 0;  // the GLib source that shows the window at the latest
  GCancellable* pending_ = nullptr;  // cancels script answers still due when the window goes
};

}  // namespace host
