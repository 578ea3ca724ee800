// The main window and the floating bar on the real desktop backend with the real front end, read back
// from the X server. Needs a display: CTest runs it under xvfb-run (no window manager, no compositor).
#include "windows-plugin/plugin.hpp"
#include "../src/overlays.hpp"

#include <host/app.hpp>
#include <host/assets.hpp>
#include <host/desktop.hpp>
#include <host/testing/gtk_loop.hpp>
#include <host/window_backend.hpp>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <test-support/window_png.hpp>
// Last: Xlib's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <test-support/x11_window.hpp>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace windows_plugin {
namespace {

using host::testing::run_until;
using namespace test_support::x11;

// The toplevel titled `title` that is (or is not) kept out of the task bar.
GtkWidget* toplevel(const char* title, bool skip_taskbar) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* t = gtk_window_get_title(window);
    if (t && std::string_view(t) == title && gtk_window_get_skip_taskbar_hint(window) == skip_taskbar)
      found = GTK_WIDGET(window);
  }
  g_list_free(windows);
  return found;
}

TEST(DesktopWindowsTest, MainWindowAndFloatingBarAsTheXServerSeesThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  auto assets = std::make_shared<host::EmbeddedAssetSource>(host::embedded_assets());
  auto backend = host::make_desktop_backend(assets);
  if (!backend) GTEST_SKIP() << backend.error().to_string();
  boost::asio::thread_pool pool{2};
  std::optional<host::App> app;
  {
    int loads = 0;
    host::Plugin counter{.name = "loads"};
    counter.on_page_load = [&](host::AppHandle, const host::PageLoad&) { ++loads; };
    host::Builder builder;
    builder.executor(pool.get_executor())
        .backend(std::move(*backend))
        .plugin(windows_plugin_init())
        .plugin(std::move(counter))
        .on_window_event(on_app_window_event);
    host::Context context;
    context.config.product_name = "Brevanto";
    context.assets = assets;
    add_windows_permissions(context.permissions);
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().to_string();
    app.emplace(std::move(*built));
    auto handle = app->handle();

    ASSERT_TRUE(app_window_show(handle, AppWindow::main()));
    ASSERT_TRUE(floating_bar_show(handle));
    ASSERT_TRUE(run_until([&] {
      auto main = handle.window("main")->info();
      auto bar = handle.window("floating-bar")->info();
      return loads >= 2 && main->size == host::Size{910, 600} && bar->size == host::Size{84, 38};
    })) << "the windows never reached their sizes: loads " << loads << ", main "
        << handle.window("main")->info()->size.width << "x" << handle.window("main")->info()->size.height << ", bar "
        << handle.window("floating-bar")->info()->size.width << "x" << handle.window("floating-bar")->info()->size.height;

    // Both carry the configured product name.
    auto* main_widget = toplevel("Brevanto", false);
    auto* bar_widget = toplevel("Brevanto", true);
    ASSERT_TRUE(main_widget && bar_widget);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(main_widget) && gtk_widget_get_mapped(bar_widget); }));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window main_xid = gdk_x11_window_get_xid(gtk_widget_get_window(main_widget));
    const Window bar_xid = gdk_x11_window_get_xid(gtk_widget_get_window(bar_widget));

    // The main window keeps the desktop's decorations; the bar has none, stays above and out of the
    // task bar and pager.
    EXPECT_EQ(motif_decorations(display, main_xid), std::nullopt);
    EXPECT_EQ(motif_decorations(display, bar_xid), 0);
    const auto main_state = net_wm_state(display, main_xid);
    const auto bar_state = net_wm_state(display, bar_xid);
    EXPECT_FALSE(main_state.contains("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(main_state.contains("_NET_WM_STATE_SKIP_TASKBAR"));
    for (const char* atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
      EXPECT_TRUE(bar_state.contains(atom)) << atom;

    // Without a panel the work area is the whole screen: the bar sits at its bottom centre, 8 px up.
    auto monitors = handle.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const auto& screen = monitors->front();
    const auto bar = root_rect(display, bar_xid);
    EXPECT_EQ(bar.width, 84u);
    EXPECT_EQ(bar.height, 38u);
    EXPECT_EQ(bar.x, screen.work_position.x + (int(screen.work_size.width) - 84) / 2);
    EXPECT_EQ(bar.y, screen.work_position.y + int(screen.work_size.height) - 38 - 8);
    const auto main = root_rect(display, main_xid);
    EXPECT_EQ(main.width, 910u);
    EXPECT_EQ(main.height, 600u);

    // The bar's drag handle hands it to the window manager (none here: nothing moves).
    EXPECT_TRUE(handle.window("floating-bar")->begin_move_drag());
    // Content protection has no X11 form: the request is refused (and the bar shows in captures).
    EXPECT_FALSE(handle.window("floating-bar")->set_content_protected(true));
    // Expanding the caption panel grows the bar upward from its controls, as wide as the panel (the
    // height its page shows is the e2e suite's: desktop-window.test.mjs).
    FloatingBarState expanded;
    expanded.live_caption_toggle_visible = true;
    ASSERT_TRUE(floating_bar_update(handle, expanded));
    ASSERT_TRUE(run_until([&] {
      const auto grown = root_rect(display, bar_xid);
      return grown.width == 368u && grown.height > 38u && grown.height < 459u;
    })) << root_rect(display, bar_xid).width << "x" << root_rect(display, bar_xid).height;
    EXPECT_EQ(root_rect(display, bar_xid).y + int(root_rect(display, bar_xid).height), bar.y + 38);

    // Let the pages paint, then keep a picture of the screen to look at.
    g_usleep(1500 * 1000);
    run_until([] { return !g_main_context_pending(nullptr); });
    EXPECT_EQ(test_support::save_window_png(DESKTOP_WINDOWS_SCREENSHOT), "");

    // Closing the main window hides it; the application goes on.
    gtk_window_close(GTK_WINDOW(main_widget));
    ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(main_widget); }));
    EXPECT_TRUE(handle.window("main").has_value());
  }
  app.reset();
  pool.join();
}

}  // namespace
}  // namespace windows_plugin
