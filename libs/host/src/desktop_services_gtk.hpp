#pragma once
// The desktop backend's shell facilities: ayatana AppIndicator tray icons with GtkMenus,
// GtkMessageDialog, GtkFileChooserNative, the GTK clipboard and GIO's default handlers. Widgets are only touched on the
// main thread.
#include "host/desktop_services.hpp"
#include "host/menu.hpp"

#include <functional>
#include <memory>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace host {

struct DesktopServicesHooks {
  std::function<bool(std::function<void()>)> post;  // queues a job on the main thread
  std::function<bool()> on_main_thread;
  std::function<void(MenuEvent)> menu_clicked;      // called on the main thread
  // The top-level widget of the window `label`, if it exists (main thread).
  std::function<GtkWindow*(std::string_view label)> window_widget;
};

std::unique_ptr<DesktopServices> make_gtk_desktop_services(DesktopServicesHooks hooks);

}  // namespace host
