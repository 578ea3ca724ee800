#include "desktop_window.hpp"

#include "desktop_app_uri.hpp"
#include "messages.hpp"

#include <base/log.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace host {

namespace {

constexpr const char* kMessageHandler = "brevanto";

// Runs before any script of the page: tells the front end which transport and window it is in.
// `opaque`: the window was asked to be clear but is drawn opaque, so its page paints its own background.
std::string bridge_script(const std::string& label, bool opaque) {
  return "window.__BREVANTO_BRIDGE__ = {transport: \"webkit\", label: " + messages::dump(label) +
         (opaque ? ", opaque: true" : "") + "};";
}

std::string current_path(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? app_path(uri).value_or("") : "";
}

}  // namespace

// Each callback that reports to the listener does so last: a report may destroy the window.
struct DesktopWindow::Signals {
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, DesktopWindow* self) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->close_page();
      self->page_ = std::make_shared<DesktopPage>(self->label_, self->jobs_, view);
    } else if (event == WEBKIT_LOAD_FINISHED && self->page_) {
      self->reveal_if_static();
      self->listener_.page_loaded(self->page_, current_path(view));
    }
  }

  // The answer to reveal_if_static's question: true when the document has no script of its own.
  static void static_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (cancelled) return;  // the window is gone
    }
    const bool is_static = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (is_static) static_cast<DesktopWindow*>(data)->reveal();
  }

  // Only the app's own pages load, in this window only.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                DesktopWindow* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && app_path(uri)) return FALSE;
    } else if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    base::log::warn("host", "navigation_refused",
                    {{"window", self->label_},
                     {"new_window", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void uri_changed(WebKitWebView* view, GParamSpec*, DesktopWindow* self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (auto path = uri ? app_path(uri) : std::nullopt) self->listener_.location_changed(*self, std::move(*path));
  }

  // A page that could not load sends nothing: show the window as it is.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, DesktopWindow* self) {
    self->reveal();
    return FALSE;
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     DesktopWindow* self) {
    base::log::warn("host", "web_process_terminated", {{"window", self->label_}, {"reason", static_cast<int>(reason)}});
    self->reveal();
    self->close_page();
  }

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, DesktopWindow* self) {
    auto* value = webkit_javascript_result_get_js_value(result);
    if (!self->page_ || !jsc_value_is_string(value)) {
      base::log::warn("host", "bridge_message_dropped", {{"window", self->label_}});
      return;
    }
    char* raw = jsc_value_to_string(value);
    const std::string text(raw);
    g_free(raw);
    self->reveal();  // the page's scripts run: its first frame follows
    auto page = self->page_;
    self->listener_.page_message(page, text);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, DesktopWindow* self) {
    self->listener_.close_requested(*self);
    return TRUE;  // the application decides, and destroys the window itself
  }

  static gboolean configure_event(GtkWidget* widget, GdkEventConfigure*, DesktopWindow* self) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    self->listener_.configured(*self, Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                               Position{x, y});
    return FALSE;
  }

  static gboolean window_state_event(GtkWidget*, GdkEventWindowState* event, DesktopWindow* self) {
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
      self->listener_.maximized_changed(*self, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    return FALSE;
  }

  static gboolean focus_in(GtkWidget*, GdkEventFocus*, DesktopWindow* self) {
    self->listener_.focus_changed(*self, true);
    return FALSE;
  }

  static void realized(GtkWidget*, DesktopWindow* self) { self->apply_functions(); }

  static gboolean focus_out(GtkWidget*, GdkEventFocus*, DesktopWindow* self) {
    self->listener_.focus_changed(*self, false);
    return FALSE;
  }
};

DesktopWindow::DesktopWindow(const WindowOptions& options, const std::string& uri, WebKitWebContext* context,
                             std::shared_ptr<DesktopJobQueue> jobs, DesktopWindowListener& listener)
    : label_(options.label), attributes_(options.attributes), jobs_(std::move(jobs)), listener_(listener),
      pending_(g_cancellable_new()) {
  content_ = webkit_user_content_manager_new();
  // Without a compositor nothing blends a clear window with what lies below it: the X server shows its
  // pixels as they are (clear ones black), and what the page drew before stays under what it draws next.
  // Such a window is drawn opaque instead.
  const bool clear = attributes_.transparent && gdk_screen_is_composited(gdk_screen_get_default());
  auto* script = webkit_user_script_new(bridge_script(label_, attributes_.transparent && !clear).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (!options.init_script.empty()) {
    auto* own = webkit_user_script_new(options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, own);
    webkit_user_script_unref(own);
  }
  webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);
  g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(Signals::script_message), this);

  auto* settings = webkit_settings_new();
  // A view can be driven by automation only when made so.
  const gboolean automated = webkit_web_context_is_automation_allowed(context);
  // The pages are text and forms: painting them without the GPU is fast enough, while setting up
  // accelerated compositing (the DMA-BUF renderer) held the first frame back by over a second where
  // OpenGL is rendered in software. WebKit's automation takes its screenshots from the compositor (the
  // command never answers without it), so a view driven by automation keeps WebKit's default.
  if (!automated) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                  "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(Signals::uri_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::load_failed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options.size.width),
                              static_cast<int>(options.size.height));
  const auto& a = attributes_;
  auto* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_resizable(gtk_window, a.resizable);
  gtk_window_set_deletable(gtk_window, a.closable);
  gtk_window_set_decorated(gtk_window, a.decorations);
  gtk_window_set_keep_above(gtk_window, a.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, a.skip_taskbar);
  gtk_window_set_accept_focus(gtk_window, a.focusable);
  gtk_window_set_focus_on_map(gtk_window, a.focus_on_create);
  if (a.fullscreen) gtk_window_fullscreen(gtk_window);
  if (clear) {
    // A clear window needs an RGBA visual.
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &clear);
  }
  set_min_size(a.min_size);
  // GTK sizes a window the user may not resize to what it asks for, not to its default size.
  if (!a.resizable)
    gtk_widget_set_size_request(window_, static_cast<int>(options.size.width), static_cast<int>(options.size.height));
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::realized), this);
  if (options.position) move(*options.position);
  gtk_container_add(GTK_CONTAINER(window_), view_);
  gtk_widget_show(view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configure_event), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::window_state_event), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::focus_out), this);

  load(uri);
}

DesktopWindow::~DesktopWindow() {
  g_cancellable_cancel(pending_);
  g_object_unref(pending_);
  if (reveal_limit_) g_source_remove(reveal_limit_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  if (page_) page_->close();
  gtk_widget_destroy(window_);
  g_object_unref(content_);
}

void DesktopWindow::show() {
  if (first_page_ran_) return gtk_widget_show(window_);
  reveal_pending_ = true;
  if (!reveal_limit_)
    reveal_limit_ = g_timeout_add(
        kRevealLimitMs,
        [](gpointer self) {
          auto* window = static_cast<DesktopWindow*>(self);
          window->reveal_limit_ = 0;
          window->reveal();
          return G_SOURCE_REMOVE;
        },
        this);
}

void DesktopWindow::hide() {
  reveal_pending_ = false;
  focus_pending_ = false;
  gtk_widget_hide(window_);
}

void DesktopWindow::focus() {
  if (reveal_pending_) focus_pending_ = true;
  else gtk_window_present(GTK_WINDOW(window_));
}

void DesktopWindow::reveal() {
  first_page_ran_ = true;
  if (reveal_limit_) {
    g_source_remove(reveal_limit_);
    reveal_limit_ = 0;
  }
  if (!reveal_pending_) return;
  reveal_pending_ = false;
  gtk_widget_show(window_);
  if (focus_pending_) gtk_window_present(GTK_WINDOW(window_));
  focus_pending_ = false;
}

void DesktopWindow::resize(Size size) {
  if (!attributes_.resizable)
    gtk_widget_set_size_request(window_, static_cast<int>(size.width), static_cast<int>(size.height));
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width), static_cast<int>(size.height));
}

void DesktopWindow::move(Position position) { gtk_window_move(GTK_WINDOW(window_), position.x, position.y); }

void DesktopWindow::set_maximized(bool maximized) {
  if (maximized)
    gtk_window_maximize(GTK_WINDOW(window_));
  else
    gtk_window_unmaximize(GTK_WINDOW(window_));
}

void DesktopWindow::set_min_size(std::optional<Size> size) {
  attributes_.min_size = size;
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = static_cast<int>(size->width);
    geometry.min_height = static_cast<int>(size->height);
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
}

void DesktopWindow::set_flag(WindowFlag flag, bool value) {
  auto* gtk_window = GTK_WINDOW(window_);
  switch (flag) {
    case WindowFlag::decorations: gtk_window_set_decorated(gtk_window, value); break;
    case WindowFlag::always_on_top: gtk_window_set_keep_above(gtk_window, value); break;
    case WindowFlag::fullscreen:
      if (value) gtk_window_fullscreen(gtk_window);
      else gtk_window_unfullscreen(gtk_window);
      break;
    case WindowFlag::focusable: gtk_window_set_accept_focus(gtk_window, value); break;
    case WindowFlag::content_protected: break;  // refused by the backend before it gets here
  }
}

// Minimize and maximize buttons and menu entries, which GTK has no hint for.
void DesktopWindow::apply_functions() {
  auto* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  int functions = GDK_FUNC_MOVE;
  if (attributes_.resizable) functions |= GDK_FUNC_RESIZE;
  if (attributes_.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (attributes_.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (attributes_.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

void DesktopWindow::set_ignore_cursor_events(bool ignore) {
  // GTK keeps the shape and applies it again whenever the window is realized.
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
}

void DesktopWindow::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// A page without scripts never sends a bridge message: once it has loaded, it is all there is to show.
void DesktopWindow::reveal_if_static() {
  if (first_page_ran_) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), "document.querySelector('script') === null", -1,
                                      nullptr, nullptr, pending_, Signals::static_page_answer, this);
}

void DesktopWindow::begin_move_drag() {
  auto* display = gtk_widget_get_display(window_);
  auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

WebKitWebView* DesktopWindow::web_view() const { return WEBKIT_WEB_VIEW(view_); }

int DesktopWindow::scale_factor() const { return gtk_widget_get_scale_factor(window_); }

Size DesktopWindow::outer_size() const {
  const int scale = scale_factor();
  if (auto* gdk = gtk_widget_get_window(window_); gdk && gtk_widget_get_realized(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

void DesktopWindow::load(const std::string& uri) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str()); }

void DesktopWindow::close_page() {
  if (!page_) return;
  auto page = std::move(page_);
  page->close();
  listener_.page_gone(*page);
}

}  // namespace host
