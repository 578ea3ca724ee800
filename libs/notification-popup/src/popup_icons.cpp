#include "notification-popup/popup_icons.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace notification_popup {

namespace {

namespace ni = notification_interface;

constexpr int kIconSize = 32;
constexpr int kBadgeAt = 15;
constexpr int kBadgeSize = 17;

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

GtkIconTheme* theme_of(const PopupIconSources& sources) {
  return sources.theme ? sources.theme : gtk_icon_theme_get_default();
}

Pixbuf theme_icon(const PopupIconSources& sources, const char* name) {
  GtkIconTheme* theme = theme_of(sources);
  if (!theme) return nullptr;
  return Pixbuf(gtk_icon_theme_load_icon(theme, name, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
}

Pixbuf gicon_icon(const PopupIconSources& sources, GIcon* gicon) {
  GtkIconTheme* theme = theme_of(sources);
  if (!gicon || !theme) return nullptr;
  GRef<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(theme, gicon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!info) return nullptr;
  return Pixbuf(gtk_icon_info_load_icon(info.get(), nullptr));
}

Pixbuf image_file_icon(const std::string& path);

// A file named by `Icon=` is read under the same limits as any other icon file.
Pixbuf app_info_icon(const PopupIconSources& sources, GAppInfo* app) {
  GIcon* icon = app ? g_app_info_get_icon(app) : nullptr;
  if (icon && G_IS_FILE_ICON(icon)) {
    gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
    Pixbuf out = path ? image_file_icon(path) : nullptr;
    g_free(path);
    return out;
  }
  return gicon_icon(sources, icon);
}

Pixbuf calendar_icon(const PopupIconSources& sources) {
  GRef<GIcon> gicon(g_content_type_get_icon("text/calendar"));
  auto icon = gicon_icon(sources, gicon.get());
  return icon ? std::move(icon) : theme_icon(sources, "dialog-information");
}

Pixbuf from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4)
    return nullptr;
  Pixbuf out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height)));
  if (!out) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(out.get());
  guchar* pixels = gdk_pixbuf_get_pixels(out.get());
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(pixels + std::size_t(y) * stride, image.rgba.data() + std::size_t(y) * image.width * 4, image.width * 4);
  return out;
}

Pixbuf default_icon(const PopupIconSources& sources) {
  if (sources.app_icon)
    if (auto own = from_rgba(*sources.app_icon)) return own;
  return theme_icon(sources, "application-x-executable");
}

Pixbuf system_symbol_icon(const PopupIconSources& sources, const std::string& name) {
  if (name == "phone" || name == "phone.fill") {
    GRef<GAppInfo> tel(g_app_info_get_default_for_uri_scheme("tel"));
    if (auto icon = app_info_icon(sources, tel.get())) return icon;
  } else if (name == "video" || name == "video.fill") {
    if (auto icon = theme_icon(sources, "video-x-generic")) return icon;
  } else if (name == "calendar") {
    return calendar_icon(sources);
  }
  return theme_icon(sources, "dialog-information");
}

Pixbuf image_file_icon(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMostIconFileBytes)
    return nullptr;
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return nullptr;
  if (width <= 0 || height <= 0 || width > kMostIconSide || height > kMostIconSide) return nullptr;
  Pixbuf out(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
  if (out && (gdk_pixbuf_get_width(out.get()) > kMostIconSide || gdk_pixbuf_get_height(out.get()) > kMostIconSide))
    return nullptr;
  return out;
}

Pixbuf path_icon(const PopupIconSources& sources, const std::string& given) {
  const std::string path = expand_home_path(given);
  if (path.ends_with(".desktop")) {
    GRef<GDesktopAppInfo> app(g_desktop_app_info_new_from_filename(path.c_str()));
    return app ? app_info_icon(sources, G_APP_INFO(app.get())) : nullptr;
  }
  if (auto image = image_file_icon(path)) return image;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  GRef<GIcon> gicon(type ? g_content_type_get_icon(type) : nullptr);
  g_free(type);
  return gicon_icon(sources, gicon.get());
}

Pixbuf bundle_id_icon(const PopupIconSources& sources, const std::string& id) {
  struct stat st{};
  if (id.find('/') != std::string::npos || ::stat(id.c_str(), &st) == 0) return path_icon(sources, id);
  if (id.empty()) return nullptr;
  GRef<GDesktopAppInfo> app(g_desktop_app_info_new((id + ".desktop").c_str()));
  return app ? app_info_icon(sources, G_APP_INFO(app.get())) : nullptr;
}

Pixbuf asset_icon(const PopupIconSources& sources, const ni::NotificationIconAsset& asset) {
  return std::visit(
      [&](const auto& a) -> Pixbuf {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ni::asset::AppIcon>) return default_icon(sources);
        else if constexpr (std::is_same_v<T, ni::asset::Calendar>) return calendar_icon(sources);
        else if constexpr (std::is_same_v<T, ni::asset::SystemSymbol>) return system_symbol_icon(sources, a.name);
        else if constexpr (std::is_same_v<T, ni::asset::BundleId>) return bundle_id_icon(sources, a.bundle_id);
        else return path_icon(sources, a.path);
      },
      static_cast<const ni::NotificationIconAsset::variant&>(asset));
}

void draw_scaled(cairo_t* cr, GdkPixbuf* pixbuf, int x, int y, int size) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, double(size) / gdk_pixbuf_get_width(pixbuf), double(size) / gdk_pixbuf_get_height(pixbuf));
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

Pixbuf overlay_icon(const PopupIconSources& sources, const ni::icon::Overlay& overlay) {
  Pixbuf base = asset_icon(sources, overlay.base);
  if (!base) base = default_icon(sources);
  if (!base) return nullptr;
  Pixbuf badge = asset_icon(sources, overlay.badge);
  if (!badge) return base;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return base;
  }
  cairo_t* cr = cairo_create(surface);
  draw_scaled(cr, base.get(), 0, 0, kIconSize);
  draw_scaled(cr, badge.get(), kBadgeAt, kBadgeAt, kBadgeSize);
  cairo_destroy(cr);
  Pixbuf composed(gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize));
  cairo_surface_destroy(surface);
  return composed ? std::move(composed) : std::move(base);
}

}  // namespace

void PixbufUnref::operator()(GdkPixbuf* pixbuf) const {
  if (pixbuf) g_object_unref(pixbuf);
}

std::string expand_home_path(const std::string& path) {
  if (!path.starts_with("~/")) return path;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return path;
  std::string out(home);
  if (!out.ends_with('/')) out += '/';
  return out + path.substr(2);
}

Pixbuf popup_icon(const std::optional<ni::NotificationIcon>& icon, const PopupIconSources& sources) {
  if (!icon) return default_icon(sources);
  auto or_default = [&](Pixbuf found) { return found ? std::move(found) : default_icon(sources); };
  return std::visit(
      [&](const auto& i) -> Pixbuf {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, ni::icon::Hidden>) return nullptr;
        else if constexpr (std::is_same_v<T, ni::icon::BundleId>) return or_default(bundle_id_icon(sources, i.bundle_id));
        else if constexpr (std::is_same_v<T, ni::icon::SystemSymbol>) return or_default(system_symbol_icon(sources, i.name));
        else if constexpr (std::is_same_v<T, ni::icon::Path>) return or_default(path_icon(sources, i.path));
        else return overlay_icon(sources, i);
      },
      static_cast<const ni::NotificationIcon::variant&>(*icon));
}

}  // namespace notification_popup
