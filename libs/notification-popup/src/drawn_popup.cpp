#include "notification-popup/drawn_popup.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace notification_popup {

namespace {

constexpr double kOpacity = 242.0 / 255.0;
constexpr guint kTickMs = 50;

struct Rgb {
  double r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
constexpr Rgb kBackground = rgb(245, 245, 247);
constexpr Rgb kText = rgb(26, 26, 26);
constexpr Rgb kSecondary = rgb(102, 102, 102);
constexpr Rgb kDefaultFill = rgb(230, 230, 230);
constexpr Rgb kDestructiveFill = rgb(196, 43, 28);
constexpr Rgb kWhite = rgb(255, 255, 255);
constexpr Rgb kBlack = rgb(0, 0, 0);
constexpr Rgb kProgress = rgb(102, 153, 230);

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void fill(cairo_t* cr, Rect r, Rgb c) {
  set_colour(cr, c);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

enum class TextMode { line_ellipsis, wrapped, line_centred, line_centred_ellipsis };

struct FontFree {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using Font = std::unique_ptr<PangoFontDescription, FontFree>;

Font make_font(int pixels, PangoWeight weight) {
  Font font(pango_font_description_from_string("sans-serif"));
  pango_font_description_set_absolute_size(font.get(), double(pixels) * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), weight);
  return font;
}

// The texts' fonts at the screen's resolution (at least 96 dpi).
Font title_font_at(double resolution) { return make_font(14 * std::max(96, int(resolution)) / 96, PANGO_WEIGHT_SEMIBOLD); }
Font body_font_at(double resolution) { return make_font(11 * std::max(96, int(resolution)) / 96, PANGO_WEIGHT_NORMAL); }

// Pango's measure and its painting in the window may differ by a pixel (the surfaces' font options):
// a measured text gets this much more room, so that its last line is never the one cut.
constexpr std::int32_t kTextSlack = 2;

// Plain text into `r`, clipped to it; centred modes centre vertically and start at the left edge.
void draw_text(cairo_t* cr, const std::string& text, Rect r, const PangoFontDescription* font, TextMode mode, Rgb c) {
  if (r.width <= 0 || r.height <= 0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.data(), int(text.size()));
  pango_layout_set_width(layout, r.width * PANGO_SCALE);
  if (mode == TextMode::wrapped) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_height(layout, r.height * PANGO_SCALE);  // as many lines as fit, the last cut
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (mode != TextMode::line_centred) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  const bool centred = mode == TextMode::line_centred || mode == TextMode::line_centred_ellipsis;
  cairo_save(cr);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  set_colour(cr, c);
  cairo_move_to(cr, r.x, centred ? r.y + (r.height - height) / 2.0 : r.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace

std::int32_t wrapped_text_height(const std::string& text, std::int32_t width, double resolution) {
  if (width <= 0) return kMessageLineHeight;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  const Font font = body_font_at(resolution);
  pango_layout_set_font_description(layout, font.get());
  pango_layout_set_text(layout, text.data(), int(text.size()));
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  const int lines = pango_layout_get_line_count(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // One line keeps the popup's own line height.
  return lines <= 1 ? kMessageLineHeight : height + kTextSlack;
}

void paint_popup(cairo_t* cr, const PopupEntry& entry, GdkPixbuf* icon, std::chrono::steady_clock::time_point now,
                 std::int64_t unix_now, double resolution) {
  const auto& l = entry.layout;
  const auto& n = entry.notification;
  fill(cr, {0, 0, l.width, l.height}, kBackground);

  if (icon && l.show_icon) {
    cairo_save(cr);
    cairo_translate(cr, l.icon.x, l.icon.y);
    cairo_scale(cr, double(l.icon.width) / gdk_pixbuf_get_width(icon), double(l.icon.height) / gdk_pixbuf_get_height(icon));
    gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  const Font title_font = title_font_at(resolution);
  const Font body_font = body_font_at(resolution);
  draw_text(cr, entry.expanded ? popup_title_text(n) : n.title, l.title, title_font.get(), TextMode::line_ellipsis, kText);
  if (entry.expanded) {
    draw_text(cr, details_text(n, unix_now), l.message, body_font.get(), TextMode::wrapped, kSecondary);
  } else {
    std::optional<std::chrono::nanoseconds> left;
    if (entry.timeout) left = entry.timeout->remaining(now);
    // Wrapped into the height the stack measured for it: the whole message, cut only past the most.
    draw_text(cr, popup_status_text(n, left, unix_now), l.message, body_font.get(), TextMode::wrapped, kSecondary);
  }

  if (l.action) {
    const auto face = popup_action_button(n, entry.expanded);
    fill(cr, *l.action, face.destructive ? kDestructiveFill : kDefaultFill);
    draw_text(cr, face.label, *l.action, body_font.get(), TextMode::line_centred, face.destructive ? kWhite : kText);
  }
  if (l.show_less) draw_text(cr, "Show less", *l.show_less, body_font.get(), TextMode::line_centred, kText);
  if (l.footer && n.footer) {
    const Rect f = *l.footer;
    draw_text(cr, n.footer->text, {12, f.y, f.x - 20, f.height}, body_font.get(), TextMode::line_centred_ellipsis, kText);
    draw_text(cr, n.footer->action_label, f, body_font.get(), TextMode::line_centred, kText);
  }
  if (l.progress && entry.timeout) {
    const double f = std::clamp(entry.timeout->fraction(now), 0.0, 1.0);
    const auto p = static_cast<std::int32_t>(std::lround(l.progress->width * f));
    if (p >= 1) fill(cr, {l.progress->x, l.progress->y, p, l.progress->height}, kProgress);
  }
  if (entry.hovered) {
    fill(cr, l.close, kWhite);
    draw_text(cr, "\u00d7", l.close, body_font.get(), TextMode::line_centred, kBlack);
  }
}

// The stack and its GTK windows, on the main loop only.
struct DrawnPopup::Windows final : PopupSurfaces {
  struct Window {
    GtkWidget* widget = nullptr;
    Pixbuf icon;
    guint timer = 0;
    std::unique_ptr<std::pair<Windows*, PopupWindowId>> link;  // what the signals carry
  };

  PopupIconSources icons;
  PopupStack stack;
  std::map<PopupWindowId, Window> windows;
  PopupWindowId next_id = 1;

  Windows(std::shared_ptr<PopupHandlers> handlers, PopupIconSources sources, PopupClocks clocks)
      : icons(std::move(sources)), stack(*this, std::move(handlers), std::move(clocks)) {}
  ~Windows() override {
    while (!windows.empty()) destroy(windows.begin()->first);
  }

  std::int32_t text_height(const std::string& text, std::int32_t width) override {
    GdkScreen* screen = gdk_screen_get_default();
    return wrapped_text_height(text, width, screen ? gdk_screen_get_resolution(screen) : 96.0);
  }

  std::optional<Rect> work_area() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return Rect{area.x, area.y, area.width, area.height};
  }

  static Windows* owner(gpointer data) { return static_cast<std::pair<Windows*, PopupWindowId>*>(data)->first; }
  static PopupWindowId id_of(gpointer data) { return static_cast<std::pair<Windows*, PopupWindowId>*>(data)->second; }

  PopupWindowId create(const Notification& notification, Rect frame) override {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
    if (!widget) return 0;
    const PopupWindowId id = next_id++;
    auto& w = windows[id];
    w.widget = widget;
    w.icon = popup_icon(notification.icon, icons);
    w.link = std::make_unique<std::pair<Windows*, PopupWindowId>>(this, id);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_widget_add_events(widget, GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) gtk_widget_set_opacity(widget, kOpacity);
    gpointer link = w.link.get();
    g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget* self, cairo_t* cr, gpointer data) -> gboolean {
                       auto* windows = owner(data);
                       const auto* entry = windows->stack.find(id_of(data));
                       auto found = windows->windows.find(id_of(data));
                       if (!entry || found == windows->windows.end()) return TRUE;
                       const double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(self));
                       paint_popup(cr, *entry, found->second.icon.get(), windows->stack.clocks().now(),
                                   windows->stack.clocks().unix_now(), resolution);
                       return TRUE;
                     }),
                     link);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                       if (event->button == GDK_BUTTON_PRIMARY)
                         owner(data)->stack.click(id_of(data), std::int32_t(std::floor(event->x)), std::int32_t(std::floor(event->y)));
                       return TRUE;
                     }),
                     link);
    g_signal_connect(widget, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
                       if (event->detail != GDK_NOTIFY_INFERIOR) owner(data)->stack.pointer_entered(id_of(data));
                       return FALSE;
                     }),
                     link);
    g_signal_connect(widget, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
                       if (event->detail != GDK_NOTIFY_INFERIOR) owner(data)->stack.pointer_left(id_of(data));
                       return FALSE;
                     }),
                     link);
    w.timer = g_timeout_add(kTickMs, +[](gpointer data) -> gboolean {
      owner(data)->stack.tick(id_of(data));
      return G_SOURCE_CONTINUE;  // a popup closed by its tick has removed this source already
    }, link);
    gtk_widget_set_size_request(widget, frame.width, frame.height);
    gtk_window_resize(window, frame.width, frame.height);
    gtk_window_move(window, frame.x, frame.y);
    gtk_widget_show(widget);
    raise(widget);
    return id;
  }

  void move(PopupWindowId id, Rect frame) override {
    auto found = windows.find(id);
    if (found == windows.end()) return;
    GtkWidget* widget = found->second.widget;
    gtk_widget_set_size_request(widget, frame.width, frame.height);
    gtk_window_resize(GTK_WINDOW(widget), frame.width, frame.height);
    gtk_window_move(GTK_WINDOW(widget), frame.x, frame.y);
    raise(widget);
  }

  // Popups are not managed by a window manager: they are put above the other windows whenever they
  // are shown or moved.
  static void raise(GtkWidget* widget) {
    if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_raise(window);
  }

  void redraw(PopupWindowId id) override {
    if (auto found = windows.find(id); found != windows.end()) gtk_widget_queue_draw(found->second.widget);
  }

  void destroy(PopupWindowId id) override {
    auto found = windows.find(id);
    if (found == windows.end()) return;
    Window w = std::move(found->second);
    windows.erase(found);
    if (w.timer) g_source_remove(w.timer);
    g_signal_handlers_disconnect_by_data(w.widget, w.link.get());
    gtk_widget_destroy(w.widget);
    // `w.link` may still be on the stack of the signal that closed this popup: keep it until idle.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, w.link.release(),
                    +[](gpointer data) { delete static_cast<std::pair<Windows*, PopupWindowId>*>(data); });
  }

  // A menu item carries the popup key and its index; the choice is acted on by key, so a popup gone in
  // the meantime is left alone.
  struct MenuChoice {
    std::weak_ptr<Windows> windows;
    std::string key;
    std::int32_t index;
  };
  std::weak_ptr<Windows> self;

  void show_options(PopupWindowId, const std::string& key, const std::vector<std::string>& entries) override {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(entries[i].c_str());  // plain text, no mnemonics
      auto* choice = new MenuChoice{self, key, std::int32_t(i)};
      g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              auto* c = static_cast<MenuChoice*>(data);
                              if (auto windows = c->windows.lock()) windows->stack.option_chosen(c->key, c->index);
                            }),
                            choice, +[](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The item's "activate" follows "deactivate": the menu goes once the loop is idle.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(+[](gpointer data) -> gboolean {
                         gtk_widget_destroy(GTK_WIDGET(data));
                         g_object_unref(data);
                         return G_SOURCE_REMOVE;
                       }, shell);
                     }),
                     nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
};

DrawnPopup::DrawnPopup(DrawnPopupOptions options) : post_(std::move(options.post)) {
  if (!post_)
    post_ = [](std::function<void()> job) {
      g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      }, new std::function<void()>(std::move(job)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      return true;
    };
  windows_ = std::make_shared<Windows>(std::move(options.handlers), std::move(options.icons), std::move(options.clocks));
  windows_->self = windows_;
}

DrawnPopup::~DrawnPopup() {
  // The windows go on the main loop; when it takes no more jobs they are left to the process's end.
  if (!post_([windows = windows_] { windows->stack.close_all(); })) new std::shared_ptr<Windows>(std::move(windows_));
}

void DrawnPopup::popup_show(const Notification& notification) {
  (void)post_([windows = windows_, record = notification] { windows->stack.show(record); });
}

void DrawnPopup::popup_close_all() {
  (void)post_([windows = windows_] { windows->stack.close_all(); });
}

bool drawn_popups_supported() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace notification_popup
