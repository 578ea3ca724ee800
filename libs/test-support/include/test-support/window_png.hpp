#pragma once
// A picture of what the X server shows, for the desktop tests under Xvfb and a look by eye. Header only:
// GDK comes with the test that includes it (this library does not link GTK).
#include <gdk/gdk.h>

#include <string>

namespace test_support {

// Writes `window` (by default the root window: the whole screen) to `path` as PNG. Returns why it could
// not, or the empty text.
inline std::string save_window_png(const char* path, GdkWindow* window = gdk_get_default_root_window()) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!shot) return "no picture of the window";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, path, "png", &error, nullptr);
  g_object_unref(shot);
  if (saved) return {};
  std::string failed = error ? error->message : "the PNG file was not written";
  if (error) g_error_free(error);
  return failed;
}

}  // namespace test_support
