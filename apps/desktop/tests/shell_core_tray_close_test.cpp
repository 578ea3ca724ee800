// Closing the main window hides it only while a tray icon offers the way back, and says so the first
// time; otherwise it quits.
#include "lib/app_builder.hpp"

#include <host/testing/headless_app.hpp>
#include <host/testing/virtual_desktop.hpp>
#include <notification-interface/show.hpp>
#include <store2-plugin/plugin.hpp>
#include <test-support/temp_home.hpp>
#include <tray-plugin/tray.hpp>
#include <windows-plugin/plugin.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// The notifications shown through the seam, in order.
struct Shown {
  std::mutex mutex;
  std::vector<notification_interface::Notification> notices;
};

struct CloseApp {
  test_support::TempHome home;
  std::shared_ptr<Shown> shown = std::make_shared<Shown>();
  host::testing::HeadlessApp app{[shown = shown](host::Builder& builder) {
    builder.manage(notification_interface::NotificationShow{
        .show = [shown](notification_interface::Notification notice) -> std::expected<void, std::string> {
          std::lock_guard lock(shown->mutex);
          shown->notices.push_back(std::move(notice));
          return {};
        },
        .clear = []() -> std::expected<void, std::string> { return {}; }});
    builder.plugin(store2_plugin::store2_plugin_init())
        .plugin(tray_plugin::tray_plugin_init(false))
        .plugin(windows_plugin::windows_plugin_init())
        .on_window_event(on_main_window_close);
  }};

  CloseApp() { (void)handle().create_window({.label = "main", .url = "/app", .visible = true}); }
  host::AppHandle handle() const { return app.handle(); }
  host::VirtualDesktop& desktop() const { return *host::virtual_desktop(handle().backend()); }
  void on_main(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto posted = handle().run_on_main_thread([job = std::move(job), done] {
      job();
      done->set_value();
    });
    // A loop that has ended runs nothing; one that ends meanwhile drops the job.
    if (posted) (void)finished.wait_for(5s);
  }
  // Closes "main" and waits until the close request has been handled.
  void close_main() {
    (void)handle().window("main")->close();
    on_main([] {});
    on_main([] {});
  }
  bool quit() { return app.loop().wait_for(5s) == std::future_status::ready; }
};

TEST(MainWindowClose, HidesWhileATrayIconIsShown) {
  CloseApp t;
  t.desktop().set_tray_host_available(true);
  t.on_main([&] { ASSERT_TRUE(tray_plugin::set_tray_visible(t.handle(), true)); });
  t.close_main();
  EXPECT_EQ(t.app.loop().wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(t.handle().backend().info("main"));
  EXPECT_FALSE(t.handle().backend().info("main")->visible);
}

TEST(MainWindowClose, SaysOnceThatTheClosedWindowWentIntoTheTray) {
  CloseApp t;
  t.desktop().set_tray_host_available(true);
  t.on_main([&] { ASSERT_TRUE(tray_plugin::set_tray_visible(t.handle(), true)); });
  for (int close = 0; close < 3; ++close) {
    t.on_main([&] { ASSERT_TRUE(t.handle().window("main")->show()); });
    t.close_main();
    EXPECT_FALSE(t.handle().backend().info("main")->visible) << close;
  }
  std::lock_guard lock(t.shown->mutex);
  ASSERT_EQ(t.shown->notices.size(), 1u);
  const auto& notice = t.shown->notices[0];
  EXPECT_EQ(notice.title, t.handle().config().product_name + " is still running");
  EXPECT_NE(notice.message.find("running in the tray"), std::string::npos) << notice.message;
  EXPECT_NE(notice.message.find("Quit Completely"), std::string::npos) << notice.message;
}

TEST(MainWindowClose, QuitsWhereNoTrayIconIsShown) {
  const struct {
    const char* name;
    bool host;
    std::optional<bool> icon;  // none: never created
  } cases[] = {{"no tray host", false, true}, {"icon switched off", true, false}, {"no icon", true, std::nullopt}};
  for (const auto& c : cases) {
    CloseApp t;
    t.desktop().set_tray_host_available(c.host);
    if (c.icon) t.on_main([&] {
      ASSERT_TRUE(tray_plugin::set_tray_visible(t.handle(), true));
      ASSERT_TRUE(tray_plugin::set_tray_visible(t.handle(), *c.icon));
    });
    t.close_main();
    ASSERT_TRUE(t.quit()) << c.name;
    EXPECT_EQ(t.app.loop().get(), 0) << c.name;
  }
}

}  // namespace
}  // namespace brevanto
