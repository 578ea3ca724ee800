// Writes the whole X screen as a PNG file: `e2e_xshot <path>`. For the desktop tests, whose popups and
// menus lie outside any web view a WebDriver could photograph.
#include <gtk/gtk.h>
#include <test-support/window_png.hpp>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::cerr << "usage: e2e_xshot <path> (with a display)\n";
    return 2;
  }
  if (const auto failed = test_support::save_window_png(argv[1]); !failed.empty()) {
    std::cerr << "e2e_xshot: " << failed << "\n";
    return 1;
  }
  return 0;
}
