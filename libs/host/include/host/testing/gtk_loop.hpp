#pragma once
// For tests of the desktop backend that drive the GTK loop themselves (the test's thread is the main
// thread). Header-only; needs GTK on the include path.
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace host::testing {

// Generous bound on every wait; a hang fails instead of blocking the run.
inline constexpr guint kGtkPatienceSeconds = 60;

// Runs the GTK loop until `done` holds; false when the bound passes first.
inline bool run_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      kGtkPatienceSeconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return !expired;
}

// The toplevel window with this title, if any.
inline GtkWindow* toplevel(std::string_view title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
    if (t && std::string_view(t) == title) found = GTK_WINDOW(item->data);
  }
  g_list_free(windows);
  return found;
}

}  // namespace host::testing
