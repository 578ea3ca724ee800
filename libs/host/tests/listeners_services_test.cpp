// Back-end event listeners, the deep-link component's launch links, and the headless backend's
// virtual desktop services.
#include "fixture.hpp"
#include "host/stock.hpp"
#include "host/testing/virtual_desktop.hpp"

#include <gtest/gtest.h>

#include <future>

namespace host {
namespace {

using testing::TestApp;
using nlohmann::json;

TEST(Listeners, HearEveryEmitOfTheirNameUntilTheyUnlisten) {
  TestApp t(Builder{}, {}, {"main", "composer"});
  std::vector<std::string> heard;
  const auto id = t.handle().listen("ping", [&](const std::string& payload) { heard.push_back(payload); });
  std::vector<std::string> other;
  t.handle().listen("pong", [&](const std::string& payload) { other.push_back(payload); });

  t.handle().emit("ping", json{{"n", 1}});
  ASSERT_TRUE(t.handle().emit_to("composer", "ping", 2));
  t.handle().emit(Event<std::string>{"ping", ""}, std::string("typed"));
  t.handle().unlisten(id);
  t.handle().emit("ping", 3);
  t.handle().unlisten(id);  // unknown by now: ignored

  EXPECT_EQ(heard, (std::vector<std::string>{R"({"n":1})", "2", R"("typed")"}));
  EXPECT_TRUE(other.empty());
}

TEST(Listeners, MayUnlistenThemselvesAndListenAgainWhileHearing) {
  TestApp t(Builder{});
  auto app = t.handle();
  int once = 0, later = 0;
  ListenerId self = 0;
  self = app.listen("event", [&](const std::string&) {
    ++once;
    app.unlisten(self);
    app.listen("event", [&](const std::string&) { ++later; });
  });
  app.emit("event", nullptr);
  app.emit("event", nullptr);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(later, 1);  // the listener added during the first emit hears only the second
}

TEST(DeepLinkComponent, LaunchUrlsAreTheArgumentsOfRegisteredSchemes) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases{
      {{"/usr/bin/brevanto"}, {}},
      {{"/usr/bin/brevanto", "corvane://auth/callback?code=1"}, {"corvane://auth/callback?code=1"}},
      {{"/usr/bin/brevanto", "--background", "CORVANE-dev://x", "corvane:", "https://example.com", "corvane-dev://y"},
       {"corvane-dev://y"}},
      {{"corvane://not-the-program-path"}, {}},
  };
  for (const auto& c : cases) {
    stock::DeepLink deep_link({.schemes = {"corvane", "corvane-dev"}, .launch_args = c.args});
    EXPECT_EQ(deep_link.launch_urls(), c.urls) << c.args.back();
    EXPECT_EQ(deep_link.launch_urls(), c.urls);
  }
}

TEST(DeepLinkComponent, NewUrlReachesBackEndListeners) {
  Builder builder;
  builder.plugin(stock::deep_link_plugin({.schemes = {"corvane"}, .launch_args = std::vector<std::string>{}}));
  TestApp t(std::move(builder));
  std::vector<std::string> heard;
  t.handle().listen("deep-link://new-url", [&](const std::string& payload) { heard.push_back(payload); });
  t.handle().state<stock::DeepLink>().handle_args(t.handle(), {"/bin/app", "corvane://open?x=1"});
  t.handle().state<stock::DeepLink>().handle_args(t.handle(), {"/bin/app", "other://open"});
  EXPECT_EQ(heard, (std::vector<std::string>{R"(["corvane://open?x=1"])"}));
}

TEST(VirtualDesktop, RecordsTrayClipboardAndOpenerAndAnswersDialogsOnTheMainThread) {
  TestApp t(Builder{});
  auto app = t.handle();
  auto* desktop = virtual_desktop(app.backend());
  ASSERT_NE(desktop, nullptr);
  ASSERT_EQ(&app.desktop_services(), desktop);

  auto& services = app.desktop_services();
  Menu menu;
  menu.append(MenuItem::text_item("open", "Open")).append(MenuItem::separator());
  ASSERT_TRUE(services.tray_build({.id = "tray", .image = {1, 1, {0, 0, 0, 255}}, .menu = menu}));
  EXPECT_EQ(services.tray_build({.id = "tray"}).error().to_string(), "tray icon already exists: tray");
  ASSERT_TRUE(services.tray_set_title("tray", "in 2m"));
  ASSERT_TRUE(services.tray_set_visible("tray", false));
  EXPECT_EQ(services.tray_set_title("nope", "x").error().to_string(), "tray icon not found: nope");
  desktop->fail_next_tray_operation(Error("boom"));
  EXPECT_EQ(services.tray_set_title("tray", "lost").error().to_string(), "boom");
  auto state = desktop->tray("tray");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->spec.menu, menu);
  EXPECT_EQ(state->title, "in 2m");
  EXPECT_EQ(state->title_sets, 1);
  EXPECT_FALSE(state->visible);

  ASSERT_TRUE(services.write_clipboard_text("v1.2.3 (stable)\n"));
  EXPECT_EQ(services.read_clipboard_text().value(), std::optional<std::string>("v1.2.3 (stable)\n"));
  ASSERT_TRUE(services.open_url("https://example.com/meet"));
  desktop->fail_open_url(Error("no handler"));
  EXPECT_FALSE(services.open_url("tel:123"));
  EXPECT_EQ(desktop->opened_urls(), std::vector<std::string>{"https://example.com/meet"});

  std::promise<std::pair<bool, bool>> answered;  // confirmed, on the main thread
  services.show_message_dialog({.title = "Quit", .message = "Sure?", .buttons = std::pair{"Quit", "Cancel"}},
                               [&](bool confirmed) {
                                 answered.set_value({confirmed, app.backend().on_main_thread()});
                               });
  ASSERT_EQ(desktop->open_dialogs().size(), 1u);
  EXPECT_EQ(desktop->open_dialogs()[0].dialog.buttons->second, "Cancel");
  std::thread loop([&] { t.app->run({}); });
  ASSERT_TRUE(desktop->answer_dialog(true));
  EXPECT_FALSE(desktop->answer_dialog(true));
  EXPECT_EQ(answered.get_future().get(), (std::pair{true, true}));
  app.exit(0);
  loop.join();
}

}  // namespace
}  // namespace host
