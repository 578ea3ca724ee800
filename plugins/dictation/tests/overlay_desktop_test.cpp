// The overlay on the real desktop backend with the real front end's page, read back from the X server:
// place, keep-above, no decorations, no focus, an empty input shape, and its two phases on screen. Needs
// a display: CTest runs it under xvfb-run (no window manager, no compositor).
#include "dictation-plugin/plugin.hpp"

#include <host/app.hpp>
#include <host/assets.hpp>
#include <host/call.hpp>
#include <host/desktop.hpp>
#include <host/testing/gtk_loop.hpp>
#include <host/testing/recording_page.hpp>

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
#include <string>

namespace dictation {
namespace {

using host::testing::run_until;
using namespace test_support::x11;

// Pixels of the red light (or of its pulse, blended with the dark background), and the light ones (the
// text, a grey light).
struct Pixels {
  int reddish = 0;
  int light = 0;
};

Pixels count_pixels(GdkWindow* window) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  Pixels out;
  if (!shot) return out;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      out.reddish += p[0] > p[1] + 40 && p[0] > p[2] + 40;
      out.light += p[0] > 0x90 && p[1] > 0x90 && p[2] > 0x90;
    }
  g_object_unref(shot);
  return out;
}

// Runs the loop until the window shows what `painted` asks for (the page paints in its own process).
bool shows(GdkWindow* window, const std::function<bool(Pixels)>& painted) {
  for (int i = 0; i < 1000; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (painted(count_pixels(window))) return true;
    g_usleep(10 * 1000);
  }
  return false;
}

bool recording(Pixels p) { return p.reddish > 0 && p.light > 0; }
bool processing(Pixels p) { return p.reddish == 0 && p.light > 0; }

// Calls one of the plugin's commands as the main window's page would, running the GTK loop until the
// answer comes (the window requests need the main thread).
struct Caller {
  host::Plugin& plugin;
  host::AppHandle app;
  std::shared_ptr<host::testing::RecordingPage> page = std::make_shared<host::testing::RecordingPage>("main");
  std::uint64_t calls = 0;

  nlohmann::json operator()(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    const auto addressed = "plugin:dictation|" + command;
    const auto id = ++calls;
    host::Call call{addressed, command, std::move(args), app, page, host::Responder(page, id, addressed)};
    EXPECT_TRUE(plugin.commands.dispatch(std::move(call)));
    std::optional<nlohmann::json> answer;
    EXPECT_TRUE(run_until([&] {
      for (const auto& m : page->wait_for(0))
        if (m["id"] == id) answer = m;
      return answer.has_value();
    }));
    return answer.value_or(nlohmann::json());
  }
};

TEST(DictationOverlayDesktop, PlacedAboveClickThroughAndShowingItsPhase) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  auto assets = std::make_shared<host::EmbeddedAssetSource>(host::embedded_assets());
  auto backend = host::make_desktop_backend(assets);
  if (!backend) GTEST_SKIP() << backend.error().to_string();
  boost::asio::thread_pool pool{2};
  std::optional<host::App> app;
  {
    auto plugin = dictation_plugin_init();
    host::Builder builder;
    builder.executor(pool.get_executor()).backend(std::move(*backend)).plugin(plugin);
    host::Context context;
    context.config.product_name = "Brevanto";
    context.assets = assets;
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().to_string();
    app.emplace(std::move(*built));
    Caller call{plugin, app->handle()};

    const nlohmann::json null_answer = {{"type", "resolve"}, {"id", 1}, {"value", nullptr}};
    EXPECT_EQ(call("show"), null_answer);
    GtkWindow* overlay = nullptr;
    ASSERT_TRUE(run_until([&] {
      overlay = host::testing::toplevel("Brevanto Dictation");
      return overlay && gtk_widget_get_mapped(GTK_WIDGET(overlay));
    }));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(overlay));
    const Window xid = gdk_x11_window_get_xid(gdk_window);

    const auto state = net_wm_state(display, xid);
    for (const char* atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
      EXPECT_TRUE(state.contains(atom)) << atom;
    EXPECT_EQ(motif_decorations(display, xid), 0);
    EXPECT_EQ(accepts_input(display, xid), false);
    EXPECT_EQ(input_rectangles(display, xid), 0);

    // The pointer sits on the only screen: centred on its work area, its top 120 px above the bottom.
    auto monitors = app->handle().monitors();
    ASSERT_TRUE(monitors && monitors->size() == 1);
    const auto at = overlay_position(monitors->front());
    const auto placed = root_rect(display, xid);
    EXPECT_EQ(placed.x, static_cast<int>(at.x));
    EXPECT_EQ(placed.y, static_cast<int>(at.y));
    EXPECT_EQ(placed.width, 240u);
    EXPECT_EQ(placed.height, 52u);

    EXPECT_TRUE(shows(gdk_window, recording)) << "the red light and its text";
    EXPECT_EQ(test_support::save_window_png(DICTATION_OVERLAY_RECORDING_PNG, gdk_window), "");

    EXPECT_EQ(call("set_phase", {{"phase", "processing"}})["value"], nullptr);
    EXPECT_TRUE(shows(gdk_window, processing)) << "the light turns grey while transcribing";
    EXPECT_EQ(test_support::save_window_png(DICTATION_OVERLAY_PROCESSING_PNG, gdk_window), "");

    EXPECT_EQ(call("hide")["value"], nullptr);
    ASSERT_TRUE(run_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
    // Shown again: the same window, click-through still, the phase it had.
    EXPECT_EQ(call("show")["value"], nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
    EXPECT_EQ(host::testing::toplevel("Brevanto Dictation"), overlay);
    EXPECT_EQ(input_rectangles(display, xid), 0);
    EXPECT_TRUE(shows(gdk_window, processing));
  }
  app.reset();
  pool.join();
}

}  // namespace
}  // namespace dictation
