// Popup icons from a test theme and files in a temporary directory, each picture a solid colour so
// that its source shows: fallbacks, the size and byte limits, home paths, `.desktop` files and the
// overlay's composition. Skips without a display.
#include "notification-popup/popup_icons.hpp"

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

namespace notification_popup {
namespace {

namespace ni = notification_interface;

struct Colour {
  int r, g, b;
  bool operator==(const Colour&) const = default;
  friend void PrintTo(const Colour& c, std::ostream* out) { *out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")"; }
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kGrey{128, 128, 128}, kYellow{255, 255, 0},
    kCyan{0, 255, 255};

void write_png(const std::filesystem::path& path, Colour c, int side) {
  std::filesystem::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, (guint32(c.r) << 24) | (guint32(c.g) << 16) | (guint32(c.b) << 8) | 0xff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

std::optional<Colour> at(const Pixbuf& p, int x, int y) {
  if (!p) return std::nullopt;
  const guchar* px = gdk_pixbuf_get_pixels(p.get()) + y * gdk_pixbuf_get_rowstride(p.get()) +
                     x * gdk_pixbuf_get_n_channels(p.get());
  return Colour{px[0], px[1], px[2]};
}

class PopupIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    const auto theme_dir = dir.path() / "icons" / "popup-test";
    dir.write_file("icons/popup-test/index.theme",
                   "[Icon Theme]\nName=popup-test\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
    write_png(theme_dir / "32x32/apps/application-x-executable.png", kGrey, 32);
    write_png(theme_dir / "32x32/apps/dialog-information.png", kYellow, 32);
    write_png(theme_dir / "32x32/apps/video-x-generic.png", kCyan, 32);
    theme = gtk_icon_theme_new();
    const std::string search = (dir.path() / "icons").string();
    const gchar* paths[] = {search.c_str(), nullptr};
    gtk_icon_theme_set_search_path(theme, paths, 1);
    gtk_icon_theme_set_custom_theme(theme, "popup-test");
    write_png(dir.path() / "blue.png", kBlue, 8);
    write_png(dir.path() / "green.png", kGreen, 8);
    write_png(dir.path() / "huge.png", kGreen, kMostIconSide + 1);
    std::ofstream(dir.path() / "big.png") << std::string(kMostIconFileBytes + 1, 'x');
    dir.write_file("apps/viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\nIcon=" + (dir.path() / "blue.png").string() + "\n");
    env.set("HOME", dir.path().string());
  }
  void TearDown() override {
    if (theme) g_object_unref(theme);
  }

  Pixbuf icon(std::optional<ni::NotificationIcon> i, bool own = true) {
    PopupIconSources sources{.theme = theme};
    if (own) sources.app_icon = RgbaImage{1, 1, {255, 0, 0, 255}};
    return popup_icon(i, sources);
  }

  test_support::TempDir dir;
  test_support::ScopedEnv env;
  GtkIconTheme* theme = nullptr;
};

TEST_F(PopupIconsTest, KindsAndTheirFallbacks) {
  const std::string blue = (dir.path() / "blue.png").string();
  struct Case {
    const char* name;
    std::optional<ni::NotificationIcon> icon;
    std::optional<Colour> colour;
  };
  const Case cases[] = {
      {"absent: the app's own", std::nullopt, kRed},
      {"hidden", ni::icon::Hidden{}, std::nullopt},
      {"video.fill", ni::icon::SystemSymbol{"video.fill"}, kCyan},
      {"Phone is no symbol", ni::icon::SystemSymbol{"Phone"}, kYellow},
      {"an image file", ni::icon::Path{blue}, kBlue},
      {"a home path", ni::icon::Path{"~/blue.png"}, kBlue},
      {"a desktop file's Icon=", ni::icon::Path{(dir.path() / "apps/viewer.desktop").string()}, kBlue},
      {"a missing path", ni::icon::Path{(dir.path() / "none.png").string()}, kRed},
      {"an image over 1024 px", ni::icon::Path{(dir.path() / "huge.png").string()}, kRed},
      {"a file over 4 MiB", ni::icon::Path{(dir.path() / "big.png").string()}, kRed},
      {"a bundle id holding a path", ni::icon::BundleId{blue}, kBlue},
      {"a reverse-domain id", ni::icon::BundleId{"us.zoom.xos"}, kRed},
  };
  for (const auto& c : cases) EXPECT_EQ(at(icon(c.icon), 0, 0), c.colour) << c.name;
  EXPECT_EQ(at(icon(std::nullopt, false), 0, 0), kGrey) << "no own picture: the theme's";
}

TEST_F(PopupIconsTest, OverlayComposesTheBadgeAtTheLowerRight) {
  const std::string green = (dir.path() / "green.png").string();
  auto composed = icon(ni::icon::Overlay{ni::asset::AppIcon{}, ni::asset::Path{green}});
  ASSERT_TRUE(composed);
  EXPECT_EQ(gdk_pixbuf_get_width(composed.get()), 32);
  EXPECT_EQ(at(composed, 2, 2), kRed);
  EXPECT_EQ(at(composed, 30, 30), kGreen);

  auto base_alone = icon(ni::icon::Overlay{ni::asset::Path{green}, ni::asset::Path{"/nowhere.png"}});
  EXPECT_EQ(at(base_alone, 7, 7), kGreen);
  EXPECT_EQ(gdk_pixbuf_get_width(base_alone.get()), 8);
  auto default_base = icon(ni::icon::Overlay{ni::asset::Path{"/nowhere.png"}, ni::asset::SystemSymbol{"video"}});
  EXPECT_EQ(at(default_base, 2, 2), kRed);
  EXPECT_EQ(at(default_base, 30, 30), kCyan);
}

}  // namespace
}  // namespace notification_popup
