// The check-for-updates item over a fake updater: the updater's events move the item and the badge,
// clicks start the state's task (one install at a time), and the check, download and install tasks
// answer with their dialogs.
#include "fixture.hpp"
#include "tray-plugin/update.hpp"

#include <async/clock.hpp>

namespace tray_plugin {
namespace {

using namespace std::chrono_literals;
using testing::json;
using testing::kNull;
using testing::TrayApp;

struct FakeUpdater : TrayUpdater {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::expected<std::optional<std::string>, std::string> offered = std::optional<std::string>{};
  bool cached = false;
  std::expected<void, std::string> downloaded;
  std::expected<void, std::string> installed = std::unexpected(std::string("cached update not found"));
  std::atomic<bool> hold_install{false};

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  async::Task<std::expected<std::optional<std::string>, std::string>> check() override {
    record("check");
    co_return offered;
  }
  async::Task<std::expected<bool, std::string>> is_downloaded(std::string version) override {
    record("is_downloaded " + version);
    co_return cached;
  }
  async::Task<std::expected<void, std::string>> download(std::string version) override {
    record("download " + version);
    co_return downloaded;
  }
  async::Task<std::expected<void, std::string>> install(std::string version) override {
    record("install " + version);
    while (hold_install) co_await async::sleep(1ms);
    co_return installed;
  }
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2500 && !done(); ++i) std::this_thread::sleep_for(2ms);
  return done();
}

struct UpdateApp {
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  TrayApp t{"ai.theosme.brevanto.stable", tray_plugin_init(true, updater)};

  UpdateApp() { EXPECT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull); }
  void settle() { ASSERT_TRUE(t.on_main([] { return std::expected<void, host::Error>{}; })); }
  // The item as the tray shows it now (it follows the version item).
  host::MenuItem item() {
    settle();
    return t.icon()->spec.menu.items()[7];
  }
  void emit(const host::Event<UpdateVersionEvent>& event, std::string version) {
    t.handle().emit(event, UpdateVersionEvent{std::move(version)});
  }
  void click() {
    t.on_main([this] {
      on_tray_menu_event(t.handle(), host::MenuEvent{"crvn_tray_check_update"});
      return 0;
    });
  }
  std::optional<std::pair<std::string, std::string>> dialog() {
    if (!eventually([&] { return !t.desktop().open_dialogs().empty(); })) return std::nullopt;
    auto open = t.desktop().open_dialogs().front().dialog;
    return std::pair{open.title, open.message};
  }
};

TEST(TrayUpdateTest, WithoutUpdateChecksThereIsNoItemAndEventsChangeNothing) {
  TrayApp t;
  ASSERT_EQ(t.call("set_tray_icon_visible", {{"visible", true}}), kNull);
  t.handle().emit(kUpdateReadyEvent, UpdateVersionEvent{"1.4.1"});
  t.on_main([] { return 0; });
  EXPECT_EQ(t.icon()->spec.menu.items().size(), 10u);
  EXPECT_EQ(t.state().check_update, CheckUpdateState::idle);
  EXPECT_FALSE(t.state().update_ready);
}

TEST(TrayUpdateTest, EventsMoveTheItemAndTheBadge) {
  UpdateApp u;
  auto item = u.item();
  EXPECT_EQ(item, host::MenuItem::text_item("crvn_tray_check_update", "Check for Updates"));
  EXPECT_EQ(u.t.icon()->spec.menu.items()[6].id, "crvn_tray_version");

  u.emit(kUpdateAvailableEvent, "1.4.1");
  EXPECT_EQ(u.item().text, "Check for Updates");
  EXPECT_EQ(u.t.icon()->spec.image, tray_image(TrayImageKind::update));

  u.emit(kUpdateDownloadingEvent, "1.4.1");
  EXPECT_EQ(u.item(), host::MenuItem::text_item("crvn_tray_check_update", "Downloading...", false));
  u.emit(kUpdateAvailableEvent, "1.4.1");  // leaves it downloading
  EXPECT_EQ(u.item().text, "Downloading...");
  u.click();
  u.settle();
  EXPECT_TRUE(u.updater->seen().empty());

  u.emit(kUpdateReadyEvent, "1.4.1");
  u.emit(kUpdateReadyEvent, "1.4.2");  // the later version is the one kept
  EXPECT_EQ(u.item(), host::MenuItem::text_item("crvn_tray_check_update", "Restart to Apply Update"));

  u.emit(kUpdateDownloadFailedEvent, "1.4.2");
  EXPECT_EQ(u.item().text, "Check for Updates");
  EXPECT_EQ(u.t.icon()->spec.image, tray_image(TrayImageKind::idle));
  u.emit(kUpdateReadyEvent, "1.4.3");
  u.t.handle().emit(kUpdatedEvent, UpdatedEvent{"1.4.0", "1.4.3"});
  EXPECT_EQ(u.item().text, "Check for Updates");
  EXPECT_FALSE(u.t.state().update_ready);
  std::lock_guard lock(u.t.state().pending_version_mutex);
  EXPECT_EQ(u.t.state().pending_update_version, "1.4.3");  // kept, though idle again
}

TEST(TrayUpdateTest, OneInstallAtATimeAndAFailedOneCanBeTriedAgain) {
  UpdateApp u;
  u.emit(kUpdateReadyEvent, "1.4.2");
  u.updater->hold_install = true;
  u.click();
  ASSERT_TRUE(eventually([&] { return u.updater->seen().size() == 1; }));
  u.click();  // while the first runs
  u.settle();
  u.updater->hold_install = false;
  ASSERT_EQ(u.dialog(), (std::pair<std::string, std::string>{"Update Failed", "Failed to install update: cached update not found"}));
  EXPECT_EQ(u.updater->seen(), (std::vector<std::string>{"install 1.4.2"}));
  EXPECT_EQ(u.item().text, "Restart to Apply Update");
  ASSERT_TRUE(u.t.desktop().answer_dialog(true));
  u.click();
  ASSERT_TRUE(eventually([&] { return u.updater->seen().size() == 2; }));
  EXPECT_EQ(u.updater->seen()[1], "install 1.4.2");
}

TEST(TrayUpdateTest, ChecksAnswerWithDialogsAndDownloadsOnRequest) {
  UpdateApp u;
  u.click();
  EXPECT_EQ(u.dialog(), (std::pair<std::string, std::string>{"Check for Updates", "There are currently no updates available."}));
  ASSERT_TRUE(u.t.desktop().answer_dialog(true));

  u.updater->offered = std::unexpected(std::string("network down"));
  u.click();
  EXPECT_EQ(u.dialog(), (std::pair<std::string, std::string>{"Update Check Failed", "Failed to check for updates: network down"}));
  ASSERT_TRUE(u.t.desktop().answer_dialog(true));

  // Offered and not downloaded: "Later" leaves it; "Download" fetches it.
  u.updater->offered = std::optional<std::string>{"1.4.1"};
  u.click();
  EXPECT_EQ(u.dialog(), (std::pair<std::string, std::string>{"Update Available", "Update v1.4.1 is available!"}));
  EXPECT_EQ(*u.t.desktop().open_dialogs().front().dialog.buttons, (std::pair<std::string, std::string>{"Download", "Later"}));
  ASSERT_TRUE(u.t.desktop().answer_dialog(false));
  u.click();
  ASSERT_TRUE(u.dialog());
  u.updater->downloaded = std::unexpected(std::string("version mismatch: expected 1.4.1, got 1.4.2"));
  u.t.state().check_update = CheckUpdateState::downloading;  // as the updater's event would have set it
  ASSERT_TRUE(u.t.desktop().answer_dialog(true));
  EXPECT_EQ(u.dialog(), (std::pair<std::string, std::string>{
                            "Update Failed", "Failed to download update: version mismatch: expected 1.4.1, got 1.4.2"}));
  EXPECT_EQ(u.item().text, "Check for Updates");
  ASSERT_TRUE(u.t.desktop().answer_dialog(true));
  EXPECT_EQ(u.updater->seen(), (std::vector<std::string>{"check", "check", "check", "is_downloaded 1.4.1", "check",
                                                         "is_downloaded 1.4.1", "download 1.4.1"}));

  // Already downloaded: no dialog, the ready event once more, and the item ready.
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  (void)u.t.handle().listen(kUpdateReadyEvent.name, [&](const std::string& payload) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(payload);
  });
  u.updater->cached = true;
  u.click();
  ASSERT_TRUE(eventually([&] { return u.item().text == "Restart to Apply Update"; }));
  EXPECT_TRUE(u.t.desktop().open_dialogs().empty());
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(heard, (std::vector<std::string>{R"({"version":"1.4.1"})"}));
}

}  // namespace
}  // namespace tray_plugin
