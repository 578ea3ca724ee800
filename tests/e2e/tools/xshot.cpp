// Writes the whole X screen as a PNG file: `e2e_xshot <path>`. For the desktop tests, whose popups and
// menus lie outside any web view a WebDriver could photograph.
#include <gtk/gtk.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::cerr << "usage: e2e_xshot <path> (with a display)\n";
    return 2;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::cerr << "e2e_xshot: " << (error ? error->message : "no picture of the screen") << "\n";
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
