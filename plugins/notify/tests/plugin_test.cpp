#include <notify-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace plugin_testing;
using namespace std::chrono_literals;

// A vault watched for real, with the debouncer's timings shortened (400 ms quiet, checks every 50 ms:
// long enough that a loaded machine does not pause a burst of writes into two);
// the events the front end would get are collected from a back-end listener.
struct NotifyPlugin : ::testing::Test {
  NotifyPlugin() {
    fs::create_directories(vault / "notes");
    app.handle().manage(settings_plugin::StartupSnapshot{vault});
    (void)app.handle().listen(notify_plugin::kFileChangedEvent.name, [this](const std::string& payload) {
      std::lock_guard lock(mutex);
      heard.push_back(nlohmann::json::parse(payload).at("path").get<std::string>());
    });
  }
  ~NotifyPlugin() override { notify_plugin::stop_watching(app.handle()); }

  void write(const fs::path& relative, const std::string& text) { std::ofstream(vault / relative) << text; }
  // The paths heard, sorted, once `count` arrived and a few quiet periods more passed.
  std::vector<std::string> paths_heard(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (heard.size() >= count) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(600ms);  // past a quiet period and a check: a second batch would show
    std::lock_guard lock(mutex);
    auto out = std::exchange(heard, {});
    std::ranges::sort(out);
    return out;
  }

  test_support::TempDir dir;
  const fs::path vault = dir.path() / "vault";
  std::shared_ptr<notify_plugin::OwnWriteTable> own_writes = std::make_shared<notify_plugin::OwnWriteTable>();
  host::Plugin plugin = notify_plugin::init_notify_plugin(own_writes, {.quiet = 400ms, .check = 50ms});
  PluginTestApp app{{plugin}};
  std::mutex mutex;
  std::vector<std::string> heard;
};

TEST_F(NotifyPlugin, ReportsEachChangedPathOnceAfterItWentQuiet) {
  ASSERT_TRUE(notify_plugin::start_watching(app.handle()));
  ASSERT_TRUE(notify_plugin::start_watching(app.handle()));  // a second page changes nothing
  for (int i = 0; i < 3; ++i) write("notes/a.md", "v" + std::to_string(i));
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"notes/a.md"}));

  fs::rename(vault / "notes/a.md", vault / "notes/b.md");
  EXPECT_EQ(paths_heard(2), (std::vector<std::string>{"notes/a.md", "notes/b.md"}));

  // A folder made after the start is watched, with what was put into it at once.
  fs::create_directories(vault / "sessions/s1");
  write("sessions/s1/notes.md", "x");
  EXPECT_EQ(paths_heard(3), (std::vector<std::string>{"sessions", "sessions/s1", "sessions/s1/notes.md"}));
  write("sessions/s1/notes.md", "y");
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"sessions/s1/notes.md"}));

  // A folder renamed inside the vault keeps being watched under its new name.
  fs::rename(vault / "sessions/s1", vault / "sessions/s2");
  EXPECT_EQ(paths_heard(2), (std::vector<std::string>{"sessions/s1", "sessions/s2"}));
  write("sessions/s2/notes.md", "z");
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"sessions/s2/notes.md"}));

  // Reading and touching are no changes; removing is.
  { std::ifstream(vault / "notes/b.md").get(); }
  fs::last_write_time(vault / "notes/b.md", fs::file_time_type::clock::now() - 1h);
  fs::remove(vault / "notes/b.md");
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"notes/b.md"}));
}

TEST_F(NotifyPlugin, IgnoredPathsAndOwnWritesAreHeldBack) {
  ASSERT_TRUE(notify_plugin::start_watching(app.handle()));
  fs::create_directories(vault / "search_index");
  fs::create_directories(vault / "models");
  for (const char* name : {".DS_Store", ".tmpAbC12", "rec.wav", "notes/rec.ogg", "x.tmp", "store.json",
                           "search_index/seg", "models/m.bin", "argmax.json"})
    write(name, "x");
  EXPECT_TRUE(own_writes->record({"notes/own.md"}));
  write("notes/own.md", "mine");
  write("rec.mp3", "x");
  write("notes/store.json", "x");
  EXPECT_EQ(paths_heard(3), (std::vector<std::string>{"models", "notes/store.json", "rec.mp3"}));

  notify_plugin::stop_watching(app.handle());
  EXPECT_EQ(own_writes->size(), 0u);
  write("notes/after.md", "x");
  EXPECT_TRUE(paths_heard(0).empty());
}

TEST_F(NotifyPlugin, LinksToFoldersAreNotFollowedSoALoopOrALinkOutIsHarmless) {
  fs::create_directories(dir.path() / "outside");
  fs::create_symlink(vault, vault / "notes/loop");
  fs::create_symlink(dir.path() / "outside", vault / "outside-link");
  ASSERT_TRUE(notify_plugin::start_watching(app.handle()));
  std::ofstream(dir.path() / "outside/secret.md") << "x";
  write("notes/a.md", "x");
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"notes/a.md"}));
}

TEST_F(NotifyPlugin, AMissingVaultFailsToStartAndALaterStartWatches) {
  fs::remove_all(vault);
  EXPECT_EQ(notify_plugin::start_watching(app.handle()), std::unexpected(std::string("No such file or directory (os error 2)")));
  fs::create_directories(vault);
  ASSERT_TRUE(notify_plugin::start_watching(app.handle()));
  write("a.md", "x");
  EXPECT_EQ(paths_heard(1), (std::vector<std::string>{"a.md"}));
}

}  // namespace
