// Clicks on the tray's menu: the id table, the windows' actions, the show-events switch, the quit and
// About dialogs, and the agenda's meeting links.
#include "fixture.hpp"

#include <base/log.hpp>
#include <store2-plugin/store.hpp>

namespace tray_plugin {
namespace {

using nlohmann::json;
using testing::TrayApp;
using namespace std::chrono_literals;

// What a back-end listener heard of one event, as JSON.
struct Heard {
  std::mutex mutex;
  std::vector<json> payloads;
  std::vector<json> take() {
    std::lock_guard lock(mutex);
    return std::exchange(payloads, {});
  }
};
std::shared_ptr<Heard> listen(const host::AppHandle& app, std::string event) {
  auto heard = std::make_shared<Heard>();
  app.listen(event, [heard](const std::string& payload) {
    std::lock_guard lock(heard->mutex);
    heard->payloads.push_back(json::parse(payload));
  });
  return heard;
}

struct ClickApp : TrayApp {
  ClickApp() { (void)handle().create_window({.label = "main", .url = "/app"}); }
  void click(const std::string& id) {
    on_main([&] {
      on_tray_menu_event(handle(), {id});
      return true;
    });
  }
  bool main_visible() const { return handle().backend().info("main")->visible; }
};

TEST(TrayClicksTest, IdsAreMatchedWholeAndExactly) {
  const struct {
    const char* id;
    std::optional<TrayMenuItemKind> kind;
  } cases[] = {{"crvn_tray_open", TrayMenuItemKind::Open},
               {"crvn_tray_quit", TrayMenuItemKind::Quit},
               {"crvn_tray_quit_completely", TrayMenuItemKind::QuitCompletely},
               {"crvn_app_info", TrayMenuItemKind::AppInfo},
               {"crvn_app_new", TrayMenuItemKind::AppNew},
               {"crvn_tray_check_update", TrayMenuItemKind::CheckUpdate},
               {"CRVN_TRAY_OPEN", std::nullopt},
               {"crvn_tray_open ", std::nullopt},
               {"crvn_tray_open_x", std::nullopt},
               {"crvn_tray_agenda_e1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_tray_menu_id(c.id), c.kind) << c.id;
}

TEST(TrayClicksTest, WindowActionsOpenTabsAndNavigate) {
  ClickApp t;
  auto tabs = listen(t.handle(), "plugin:windows:open-tab");
  auto routes = listen(t.handle(), "plugin:windows:navigate");
  t.click("crvn_tray_start");
  EXPECT_TRUE(t.main_visible());
  t.click("crvn_tray_settings");
  t.click("crvn_tray_hide");
  EXPECT_FALSE(t.main_visible());
  t.click("crvn_tray_open");
  EXPECT_TRUE(t.main_visible());
  t.click("crvn_app_new");
  t.click("crvn_tray_version");
  EXPECT_EQ(tabs->take(),
            (std::vector<json>{{{"tab", {{"type", "sessions"}, {"id", "new"}, {"state", {{"view", nullptr}, {"autoStart", true}}}}}},
                               {{"tab", {{"type", "settings"}}}}}));
  EXPECT_EQ(routes->take(), (std::vector<json>{{{"path", "/app/new"}, {"search", nullptr}}}));
}

TEST(TrayClicksTest, ShowEventsTogglesStoresAndRebuildsTheMenu) {
  ClickApp t;
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", true}})["type"], "resolve");
  for (bool expected : {false, true}) {
    t.click("crvn_tray_show_events");
    EXPECT_EQ(t.state().show_events, expected);
    EXPECT_EQ(t.icon()->spec.menu.items()[0].checked, expected);
    EXPECT_EQ(store2_plugin::scoped_store(t.handle(), "crvn-tray")->get<bool>("show_events_in_menu_bar").value(),
              std::optional<bool>(expected));
  }
}

TEST(TrayClicksTest, QuitCompletelyAsksFirstAndThenEndsWithZero) {
  ClickApp t;
  t.click("crvn_tray_quit_completely");
  auto dialogs = t.desktop().open_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.title, "Quit Brevanto Completely?");
  EXPECT_EQ(dialogs[0].dialog.message, "Brevanto will stop running in the background.");
  EXPECT_EQ(*dialogs[0].dialog.buttons, (std::pair<std::string, std::string>{"Quit Completely", "Cancel"}));
  ASSERT_TRUE(t.desktop().answer_dialog(false));
  t.on_main([] { return true; });
  EXPECT_FALSE(t.state().quit_completely_requested);
  EXPECT_EQ(t.app.loop().wait_for(0ms), std::future_status::timeout);

  t.click("crvn_tray_quit_completely");
  ASSERT_TRUE(t.desktop().answer_dialog(true));
  ASSERT_EQ(t.app.loop().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(t.app.loop().get(), 0);
  EXPECT_TRUE(t.state().quit_completely_requested);
}

TEST(TrayClicksTest, AboutCopiesItsFourLines) {
  ClickApp t;
  EXPECT_EQ(tray_about_text({"Notes", "x", "2.1.0"}, "C"), "- App Name: Notes\n- App Version: 2.1.0\n- SHA:\n  C");
  t.click("crvn_app_info");
  auto dialogs = t.desktop().open_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.title, "About Brevanto");
  EXPECT_EQ(dialogs[0].dialog.buttons->first, "Copy");
  const auto& text = dialogs[0].dialog.message;
  EXPECT_TRUE(text.starts_with("- App Name: Brevanto\n- App Version: 1.4.0\n- SHA:\n  ")) << text;
  EXPECT_EQ(text.size() - text.rfind("  ") - 2, 40u);  // the commit id, alone on the last line
  ASSERT_TRUE(t.desktop().answer_dialog(true));
  t.on_main([] { return true; });
  EXPECT_EQ(t.desktop().read_clipboard_text().value(), std::optional<std::string>(text));
}

TEST(TrayClicksTest, AgendaEntriesNavigateAndOpenOnlyWebMeetingLinks) {
  ClickApp t;
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  auto routes = listen(t.handle(), "plugin:windows:navigate");
  const auto event = [](std::string id, json link) {
    return json{{"id", id}, {"title", "Sync"}, {"meetingLink", link}, {"startsAtMs", 1e13}, {"dayStartMs", 0},
                {"previousDayStartMs", 0}, {"timeLabel", "10:00"}};
  };
  ASSERT_EQ(t.call("set_tray_schedule",
                   {{"events", json::array({event("web", "https://meet.example/abc?pwd=secret"), event("none", nullptr),
                                            event("blank", " \t"), event("local", "file:///etc/passwd"),
                                            event("script", "javascript:alert(1)"), event("", "http://meet.example/")})}})["type"],
            "resolve");
  for (const char* id : {"crvn_tray_agenda_web", "crvn_tray_agenda_none", "crvn_tray_agenda_blank",
                         "crvn_tray_agenda_local", "crvn_tray_agenda_script", "crvn_tray_agenda_", "crvn_tray_agenda_gone"})
    t.click(id);
  base::log::set_subscriber(previous);

  EXPECT_EQ(t.desktop().opened_urls(),
            (std::vector<std::string>{"https://meet.example/abc?pwd=secret", "http://meet.example/"}));
  std::vector<std::string> navigated;
  for (const auto& route : routes->take()) {
    EXPECT_EQ(route["path"], "/app/new");
    EXPECT_EQ(route["search"]["record"], "true");
    navigated.push_back(route["search"]["calendarEventId"]);
  }
  EXPECT_EQ(navigated, (std::vector<std::string>{"web", "none", "blank", "local", "script", ""}));
  int refused = 0;
  for (const auto& entry : log->events())
    if (entry.name == "failed to open meeting from tray agenda") {
      ++refused;
      ASSERT_EQ(entry.fields.size(), 1u);
      EXPECT_EQ(entry.fields[0].name, "error");
      EXPECT_EQ(std::get<std::string>(entry.fields[0].value), "unsupported meeting link");
    }
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(tray_agenda_open_meeting(t.handle(), "crvn_tray_agend"));
}

}  // namespace
}  // namespace tray_plugin
