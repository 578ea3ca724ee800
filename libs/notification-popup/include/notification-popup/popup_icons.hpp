#pragma once
// The picture a drawn popup shows for a record's icon, from the icon theme, the desktop's default
// applications and files. Nothing here fails toward the popup: a kind that yields nothing falls back
// to the app's icon (for a bundle id, a symbol, a path and an overlay's base), an overlay without its
// badge is its base alone, and `Hidden` is no picture.
//
//   absent, app icon   the app's own picture, else the theme's "application-x-executable"
//   system symbol      "phone"/"phone.fill": the icon of the default "tel" handler; "video"/"video.fill":
//                      "video-x-generic"; "calendar": the icon of "text/calendar"; these and any other
//                      name else "dialog-information"
//   calendar           the icon of "text/calendar", else "dialog-information"
//   bundle id          a path when it holds "/" or names an existing file, else the "<id>.desktop"
//                      application's icon
//   path               "~/" from $HOME; a ".desktop" file's `Icon=`; an image (a regular file up to
//                      4 MiB, at most 1024 px a side); else the icon of the file's content type
//   overlay            a 32 × 32 picture: the base over all of it, the badge 17 × 17 at (15, 15)
#include <notification-interface/notification.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkIconTheme GtkIconTheme;

namespace notification_popup {

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const;
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Straight (not premultiplied) RGBA rows, top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PopupIconSources {
  std::optional<RgbaImage> app_icon;
  // None: the default theme of the screen.
  GtkIconTheme* theme = nullptr;
};

inline constexpr std::uint64_t kMostIconFileBytes = 4u << 20;
inline constexpr int kMostIconSide = 1024;

// Main thread (GTK). Null: no picture.
Pixbuf popup_icon(const std::optional<notification_interface::NotificationIcon>& icon, const PopupIconSources& sources);

// "~/..." from $HOME; anything else unchanged.
std::string expand_home_path(const std::string& path);

}  // namespace notification_popup
