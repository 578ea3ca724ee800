// The plugin over a headless application against an HTTPS loopback fake that serves a manifest and
// a file signed in the test: commands and their events, the cache and its pruning, install into a
// temporary copy, the last-seen version, the automatic policy's outcomes, and the tray's updater.
#include "updater2-plugin/plugin.hpp"
#include "updater2-plugin/tray_updater.hpp"

#include "state.hpp"
#include "support/minisign_signer.hpp"
#include "support/read_file.hpp"

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>
#include <host/testing/bridge_answers.hpp>
#include <host/testing/headless_app.hpp>
#include <store2-plugin/plugin.hpp>
#include <store2-plugin/store.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/temp_home.hpp>
#include <host/testing/virtual_desktop.hpp>
#include <tray-plugin/tray.hpp>
#include <windows-plugin/plugin.hpp>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace updater2_plugin {
namespace {

using Json = nlohmann::json;
using test_support::FakeReply;
using test_support::RecordedRequest;

using updater::testing::read_file;

const std::string kFile = std::string(200'000, 'n') + "ew program";

// An update server: "/manifest" answers `manifest` (or `manifest_status`), "/file" the signed file.
struct UpdateServer {
  updater::testing::MinisignSigner signer;
  std::mutex mutex;
  Json manifest;
  unsigned manifest_status = 200;
  test_support::LoopbackHttpServer server{{.tls = true}, [this](const RecordedRequest& request) {
                                            std::lock_guard lock(mutex);
                                            if (request.target == "/file") return FakeReply{.status = 200, .body = kFile};
                                            if (manifest_status != 200) return FakeReply{.status = manifest_status};
                                            return FakeReply{.status = 200, .body = manifest.dump()};
                                          }};
  void offer(const std::string& version) {
    std::lock_guard lock(mutex);
    manifest_status = 200;
    manifest = {{"version", version},
                {"platforms",
                 {{"linux-x86_64", {{"url", server.url("/file")}, {"signature", signer.sign(kFile)}}},
                  {"windows-x86_64", {{"url", "https://127.0.0.1:1/win"}, {"signature", "x"}}}}}};
  }
  void answer(unsigned status) {
    std::lock_guard lock(mutex);
    manifest_status = status;
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target == "/file";
    return n;
  }
};

struct UpdaterApp {
  test_support::TempHome home;
  test_support::TempDir bin;
  UpdateServer updates;
  std::vector<std::filesystem::path> relaunched;
  std::shared_ptr<Updater2TrayUpdater> tray = std::make_shared<Updater2TrayUpdater>();
  host::Plugin plugin;
  std::optional<host::testing::HeadlessApp> app;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;

  host::Plugin tray_plugin = tray_plugin::tray_plugin_init(true, tray);

  explicit UpdaterApp(std::string version = "1.4.2", std::string store_json = {}) {
    std::ofstream(executable()) << "old program";
    if (!store_json.empty()) {
      std::filesystem::create_directories(home.base());
      std::ofstream(home.base() / "store.json") << store_json;
    }
    plugin = updater2_plugin_init({.config = {.endpoints = {updates.server.url("/manifest")},
                                              .pubkey = updates.signer.public_key(),
                                              .ca_file = updates.server.ca_file()},
                                   .executable = executable(),
                                   .relaunch = [this](const host::AppHandle&, const std::filesystem::path& exe) {
                                     relaunched.push_back(exe);
                                   },
                                   .automatic_updates = false,
                                   .tray = tray});
    app.emplace(
        [this](host::Builder& builder) {
          builder.plugin(store2_plugin::store2_plugin_init())
              .plugin(plugin)
              .plugin(windows_plugin::windows_plugin_init())
              .plugin(tray_plugin);
        },
                host::testing::HeadlessAppOptions{.version = std::move(version)});
    for (const auto* event : {&kUpdateAvailableEvent.name, &kUpdateDownloadingEvent.name, &kUpdateDownloadProgressEvent.name,
                              &kUpdateDownloadFailedEvent.name, &kUpdateReadyEvent.name, &kUpdatedEvent.name})
      handle().listen(*event, [this, name = *event](const std::string& payload) {
        std::lock_guard lock(events_mutex);
        events.emplace_back(name.substr(name.rfind(':') + 1), Json::parse(payload));
      });
  }
  host::AppHandle handle() const { return app->handle(); }
  std::filesystem::path executable() const { return bin.path() / "brevanto"; }
  std::filesystem::path cache() const { return home.dir.path() / "cache" / "ai.theosme.brevanto.stable" / "updates"; }
  Json call(const std::string& command, Json args = Json::object()) { return app->call(plugin, command, std::move(args)); }
  // The events since the last call, progress events folded into one entry with their byte total.
  std::vector<std::string> take_events() {
    std::lock_guard lock(events_mutex);
    std::vector<std::string> names;
    std::uint64_t progress = 0;
    for (const auto& [name, payload] : events) {
      if (name == "update-download-progress-event") {
        progress += payload["chunk_length"].get<std::uint64_t>();
        if (names.empty() || !names.back().starts_with("progress")) names.push_back("progress");
        continue;
      }
      if (progress) names.back() += " " + std::to_string(progress), progress = 0;
      names.push_back(name + " " + payload.value("version", payload.dump()));
    }
    events.clear();
    return names;
  }
  template <class T>
  T run(async::Task<T> task) {
    async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 2}};
    return runtime.block_on(std::move(task));
  }
};

Json resolved(const Json& answer) {
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer.value("value", Json());
}

TEST(Updater2, CheckDownloadAndInstallThroughTheCommands) {
  UpdaterApp t;
  std::filesystem::create_directories(t.cache());
  std::ofstream(t.cache() / "1.4.1.bin") << "old";
  t.updates.offer("1.5.0");

  EXPECT_EQ(resolved(t.call("check")), "1.5.0");
  EXPECT_EQ(t.take_events(), std::vector<std::string>{"update-available-event 1.5.0"});
  EXPECT_FALSE(std::filesystem::exists(t.cache() / "1.4.1.bin"));
  EXPECT_EQ(resolved(t.call("is_downloaded", {{"version", "1.5.0"}})), false);

  EXPECT_EQ(resolved(t.call("download", {{"version", "1.5.0"}})), nullptr);
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{"update-downloading-event 1.5.0",
                                                       "progress " + std::to_string(kFile.size()),
                                                       "update-ready-event 1.5.0"}));
  EXPECT_EQ(read_file(t.cache() / "1.5.0.bin"), kFile);
  EXPECT_EQ(resolved(t.call("is_downloaded", {{"version", "1.5.0"}})), true);
  // Cached: ready at once, no second transfer; the check now says ready too.
  EXPECT_EQ(resolved(t.call("download", {{"version", "1.5.0"}})), nullptr);
  EXPECT_EQ(resolved(t.call("check")), "1.5.0");
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{"update-ready-event 1.5.0", "update-ready-event 1.5.0"}));
  EXPECT_EQ(t.updates.downloads(), 1u);

  EXPECT_EQ(resolved(t.call("install_and_relaunch", {{"version", "1.5.0"}})), nullptr);
  EXPECT_EQ(read_file(t.executable()), kFile);
  struct stat info {};
  ASSERT_EQ(::stat(t.executable().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(t.relaunched, std::vector<std::filesystem::path>{t.executable()});
  EXPECT_TRUE(t.take_events().empty());
}

TEST(Updater2, RefusalsAndTheirTexts) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  // Only a SemVer text names a cache file.
  EXPECT_EQ(resolved(t.call("is_downloaded", {{"version", "../../etc/passwd"}})), false);
  for (const char* command : {"download", "install_and_relaunch"})
    EXPECT_EQ(host::testing::rejected(t.call(command, {{"version", "../../x"}})), "invalid version") << command;
  EXPECT_EQ(host::testing::rejected(t.call("download", {{"version", "1.4.9"}})),
            "version mismatch: expected 1.4.9, got 1.5.0");
  EXPECT_EQ(host::testing::rejected(t.call("install_and_relaunch", {{"version", "1.4.2"}})),
            "cached update 1.4.2 is not newer than current 1.4.2");
  EXPECT_EQ(host::testing::rejected(t.call("install_and_relaunch", {{"version", "1.5.0"}})), "cached update not found");
  EXPECT_TRUE(t.take_events().empty());

  // A flipped byte in the cached file is refused before anything is replaced.
  ASSERT_EQ(resolved(t.call("download", {{"version", "1.5.0"}})), nullptr);
  {
    std::fstream file(t.cache() / "1.5.0.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file.put('X');
  }
  EXPECT_EQ(host::testing::rejected(t.call("install_and_relaunch", {{"version", "1.5.0"}})),
            "The signature verification failed");
  EXPECT_EQ(read_file(t.executable()), "old program");
  EXPECT_TRUE(t.relaunched.empty());

  // No update offered any more: null, and the cache is emptied.
  t.updates.answer(204);
  EXPECT_EQ(resolved(t.call("check")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(t.cache() / "1.5.0.bin"));
  t.updates.answer(500);
  EXPECT_EQ(host::testing::rejected(t.call("check")), "Could not fetch a valid release JSON from the remote");
}

TEST(Updater2, TwoDownloadsOfOneVersionMakeOneTransfer) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  auto both = t.run([&]() -> async::Task<std::pair<bool, bool>> {
    auto a = async::spawn(download_update(t.handle(), "1.5.0"));
    auto b = async::spawn(download_update(t.handle(), "1.5.0"));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return std::pair{ra && ra->has_value(), rb && rb->has_value()};
  }());
  EXPECT_EQ(both, (std::pair{true, true}));
  EXPECT_EQ(t.updates.downloads(), 1u);
  auto events = t.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "update-ready-event 1.5.0");  // the second, from the cache
  EXPECT_EQ(std::count(events.begin(), events.end(), "update-downloading-event 1.5.0"), 1);
}

TEST(Updater2, AFailedDownloadIsAnnouncedAndLeavesNoFile) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  {
    std::lock_guard lock(t.updates.mutex);
    t.updates.manifest["platforms"]["linux-x86_64"]["signature"] = t.updates.signer.sign("something else");
  }
  EXPECT_EQ(host::testing::rejected(t.call("download", {{"version", "1.5.0"}})), "The signature verification failed");
  auto events = t.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "update-downloading-event 1.5.0");
  EXPECT_EQ(events.back(), "update-download-failed-event 1.5.0");
  EXPECT_FALSE(std::filesystem::exists(t.cache() / "1.5.0.bin"));
}

TEST(Updater2, AnInstallIntoAFolderThatCannotBeWrittenFails) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  ASSERT_EQ(resolved(t.call("download", {{"version", "1.5.0"}})), nullptr);
  std::filesystem::remove_all(t.bin.path());  // the folder is gone: nothing can be written there
  EXPECT_EQ(host::testing::rejected(t.call("install_and_relaunch", {{"version", "1.5.0"}})),
            "install failed: No such file or directory");
  EXPECT_TRUE(t.relaunched.empty());
}

TEST(Updater2, PruningKeepsOnlyTheOfferedVersionsFile) {
  test_support::TempDir dir;
  const char* files[] = {"1.4.2.bin", "1.4.1.bin", "notes.txt", "1.4.2.BIN", "bin"};
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {"1.4.2", {"1.4.2.BIN", "1.4.2.bin", "bin", "notes.txt"}},
      {std::nullopt, {"1.4.2.BIN", "bin", "notes.txt"}},
  };
  for (const auto& [keep, left] : cases) {
    for (const char* name : files) std::ofstream(dir.path() / name) << "x";
    prune_cached_updates(dir.path(), keep);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, left) << keep.value_or("none");
  }
  prune_cached_updates(dir.path() / "missing", std::nullopt);  // nothing to list: nothing happens
}

TEST(Updater2, TheUpdatedEventComesOnceAfterTheVersionChanged) {
  {
    UpdaterApp first_run("1.3.0");
    EXPECT_EQ(resolved(first_run.call("maybe_emit_updated")), nullptr);
    EXPECT_TRUE(first_run.take_events().empty());
    auto stored = store2_plugin::scoped_store(first_run.handle(), "updater2")->get<std::string>("LastSeenVersion");
    EXPECT_EQ(stored.value(), "1.3.0");
  }
  for (const char* stored : {"\"\"", "\"1.3.0\""}) {
    UpdaterApp unchanged("1.3.0", std::string(R"({"updater2": "{\"LastSeenVersion\":)") + stored + R"(}"})");
    resolved(unchanged.call("maybe_emit_updated"));
    EXPECT_TRUE(unchanged.take_events().empty()) << stored;
  }
  UpdaterApp updated("1.3.0", R"({"updater2": "{\"LastSeenVersion\":\"1.2.0\"}"})");
  resolved(updated.call("maybe_emit_updated"));
  resolved(updated.call("maybe_emit_updated"));
  EXPECT_EQ(updated.take_events(), std::vector<std::string>{R"(updated-event {"current":"1.3.0","previous":"1.2.0"})"});
}

TEST(Updater2, AutomaticUpdatesSwitch) {
  UpdaterApp t;
  EXPECT_EQ(automatic_updates_enabled(t.handle()).value(), true);
  resolved(t.call("set_automatic_updates_enabled", {{"enabled", false}}));
  EXPECT_EQ(automatic_updates_enabled(t.handle()).value(), false);
}

struct CycleCase {
  const char* what;
  std::string store_json;         // store.json before the start ("" none)
  bool meeting = false;
  std::optional<unsigned> status;  // the manifest's answer; none: 1.5.0 offered
  bool cached = false;             // 1.5.0 downloaded before
  bool install_pending = true;
  bool next;
  std::size_t downloads;
  bool installed;
  const char* log;  // the cycle's one record ("" none)
};

TEST(Updater2, AutomaticCycleOutcomes) {
  const std::string off = R"({"updater2": "{\"AutomaticUpdatesEnabled\":false}"})";
  const std::string unreadable = R"({"updater2": "{\"AutomaticUpdatesEnabled\":\"yes\"}"})";
  const CycleCase cases[] = {
      {"switch unreadable", unreadable, false, {}, false, true, false, 0, false, "automatic_update_policy_read_failed"},
      {"switch off", off, false, {}, false, true, false, 0, false, ""},
      {"meeting before the check", "", true, {}, false, true, true, 0, false, "automatic_update_deferred_meeting_active"},
      {"check failed", "", false, 500, false, true, true, 0, false, "update_check_failed"},
      {"no update", "", false, 204, false, true, false, 0, false, ""},
      {"installed from the cache", "", false, {}, true, true, true, 0, true, ""},
      {"downloaded and installed", "", false, {}, false, true, true, 1, true, ""},
      {"downloaded, install not pending", "", false, {}, false, false, false, 1, false, ""},
  };
  for (const auto& c : cases) {
    auto logs = std::make_shared<base::log::CapturingSubscriber>();
    UpdaterApp t("1.4.2", c.store_json);
    t.updates.offer("1.5.0");
    if (c.cached) { ASSERT_EQ(resolved(t.call("download", {{"version", "1.5.0"}})), nullptr) << c.what; }
    if (c.status) t.updates.answer(*c.status);
    const auto before = t.updates.downloads();
    set_meeting_active(c.meeting);
    auto previous = base::log::set_subscriber(logs);
    const bool next = t.run(run_automatic_update_cycle(t.handle(), c.install_pending));
    base::log::set_subscriber(previous);
    set_meeting_active(false);
    EXPECT_EQ(next, c.next) << c.what;
    EXPECT_EQ(t.updates.downloads() - before, c.downloads) << c.what;
    EXPECT_EQ(!t.relaunched.empty(), c.installed) << c.what;
    std::vector<std::string> records;
    for (const auto& event : logs->events())
      if (event.target == "updater2" && event.level >= base::log::Level::info && event.name != "update_installed" &&
          event.name != "pruned_cached_update")
        records.push_back(event.name);
    EXPECT_EQ(records, std::string(c.log).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}) << c.what;
  }
}

TEST(Updater2, TheLoopChecksAtLaunchAndThirtyMinutesAfterEachCycle) {
  UpdaterApp t;
  t.updates.answer(204);
  auto outcome = async::testing::run_paused(async::timeout(std::chrono::seconds(3 * 1800 - 1), automatic_update_loop(t.handle())));
  EXPECT_FALSE(outcome.has_value());  // the loop never ends by itself
  EXPECT_EQ(t.updates.server.requests().size(), 3u);  // at 0, 1800 and 3600 s
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

TEST(Updater2, TheTraysItemChecksDownloadsAndInstallsThroughTheUpdater) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  ASSERT_EQ(resolved(t.app->call(t.tray_plugin, "set_tray_icon_visible", {{"visible", true}})), nullptr);
  auto& desktop = *host::virtual_desktop(t.handle().backend());
  const auto on_main = [&](auto job) {
    std::promise<void> done;
    (void)t.handle().run_on_main_thread([&] {
      job();
      done.set_value();
    });
    done.get_future().get();
  };
  const auto click = [&] { on_main([&] { tray_plugin::on_tray_menu_event(t.handle(), host::MenuEvent{"crvn_tray_check_update"}); }); };
  const auto item = [&] {
    std::string text;
    on_main([&] { text = desktop.tray(tray_plugin::kTrayId)->spec.menu.items()[7].text; });
    return text;
  };
  EXPECT_EQ(item(), "Check for Updates");
  click();
  ASSERT_TRUE(eventually([&] { return !desktop.open_dialogs().empty(); }));
  EXPECT_EQ(desktop.open_dialogs().front().dialog.message, "Update v1.5.0 is available!");
  ASSERT_TRUE(desktop.answer_dialog(true));  // Download
  ASSERT_TRUE(eventually([&] { return item() == "Restart to Apply Update"; }));
  EXPECT_EQ(read_file(t.cache() / "1.5.0.bin"), kFile);
  click();
  ASSERT_TRUE(eventually([&] { return !t.relaunched.empty(); }));
  EXPECT_EQ(read_file(t.executable()), kFile);
}

TEST(Updater2, TheTraysUpdaterRunsTheSameOperations) {
  UpdaterApp t;
  t.updates.offer("1.5.0");
  EXPECT_EQ(t.run(t.tray->check()).value(), "1.5.0");
  EXPECT_EQ(t.run(t.tray->is_downloaded("1.5.0")).value(), false);
  EXPECT_TRUE(t.run(t.tray->download("1.5.0")));
  EXPECT_EQ(t.run(t.tray->is_downloaded("1.5.0")).value(), true);
  EXPECT_EQ(t.run(t.tray->download("1.4.9")).error(), "version mismatch: expected 1.4.9, got 1.5.0");
  EXPECT_TRUE(t.run(t.tray->install("1.5.0")));
  EXPECT_EQ(read_file(t.executable()), kFile);
  EXPECT_EQ(t.take_events().front(), "update-available-event 1.5.0");
}

}  // namespace
}  // namespace updater2_plugin
