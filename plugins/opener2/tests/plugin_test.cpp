#include <opener2-plugin/plugin.hpp>

#include <host/picked_files.hpp>
#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <test-support/private_bus.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;

// A fake `xdg-open` first on PATH that appends its argument count and first argument to a log, so the
// tests see exactly what reached the system's opener. No session bus: a reveal opens the folder.
// ~/Documents is no export folder until a test keeps it.
struct Opener2Plugin : ::testing::Test {
  Opener2Plugin() {
    const fs::path fake = dir.write_file("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(fake, fs::perms::owner_all);
    env.set("HOME", home.string())
        .set("PATH", fake.parent_path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"))
        .unset("DBUS_SESSION_BUS_ADDRESS");
    app.handle().manage(settings_plugin::StartupSnapshot{vault});
    app.handle().manage_shared(picked);
    dir.write_file("home/.local/share/brevanto/sessions/s1/notes.md", "notes");
    dir.write_file("home/.local/share/brevanto/settings.json", "{}");
    dir.write_file("home/.local/share/brevanto/launch.desktop", "[Desktop Entry]");
    const fs::path script = dir.write_file("home/.local/share/brevanto/sessions/s1/run.sh", "#!/bin/sh\n");
    fs::permissions(script, fs::perms::owner_all);
    dir.write_file("home/Documents/export.md", "export");
    dir.write_file("home/.bashrc", "profile");
    fs::create_symlink("/etc", vault / "etc-link");
  }
  json call(const std::string& command, json args) { return app.call(plugin, command, std::move(args)); }
  void keep_export_folder(const fs::path& folder) {
    dir.write_file("home/.local/share/brevanto/settings.json",
                   json{{"general", {{"export_directory", folder.string()}}}}.dump());
  }

  // The lines the fake wrote, sorted (the openers run side by side), once `count` are there.
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A moment more, so that an opener that should not have run has written too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines.clear();
    std::ifstream again(log);
    for (std::string line; std::getline(again, line);) lines.push_back(line);
    std::ranges::sort(lines);
    return lines;
  }

  test_support::TempDir dir;
  test_support::ScopedEnv env;
  const fs::path home = dir.path() / "home";
  const fs::path vault = home / ".local/share/brevanto";
  const fs::path log = dir.path() / "opened.log";
  std::shared_ptr<host::PickedFiles> picked = std::make_shared<host::PickedFiles>();
  host::Plugin plugin = opener2_plugin::init_opener2_plugin();
  PluginTestApp app{{plugin}};
};

TEST_F(Opener2Plugin, OpensWebAndMailLinksOnly) {
  const std::string refused = "only http, https and mailto links can be opened";
  const struct {
    std::string url;
    json open_with;
    json answer;
  } cases[] = {
      {"https://meet.example.com/abc?x=1", nullptr, resolved(nullptr)},
      {"HTTP://example.com", "inAppBrowser", resolved(nullptr)},
      {"mailto:ana@example.com", nullptr, resolved(nullptr)},
      {"file:///etc/passwd", nullptr, rejected(refused)},
      {"javascript:alert(1)", nullptr, rejected(refused)},
      {"ftp://example.com/x", nullptr, rejected(refused)},
      {"https:///etc/passwd", nullptr, rejected(refused)},
      {"http:example.com", nullptr, rejected(refused)},
      {"--help", nullptr, rejected(refused)},
      {"/usr/bin/xterm", nullptr, rejected(refused)},
      {"https://example.com/a b", nullptr, rejected(refused)},
      {"https://example.com\n--x", nullptr, rejected(refused)},
      {"mailto:", nullptr, rejected(refused)},
      {"", nullptr, rejected(refused)},
      {"https://example.com", "", rejected("openWith is not supported")},
      {"https://example.com", "/usr/bin/xterm", rejected("openWith is not supported")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("open_url", {{"url", c.url}, {"openWith", c.open_with}}), c.answer) << c.url;
  }
  EXPECT_EQ(call("open_url", json::object())["type"], "reject");
  EXPECT_EQ(opened(3), (std::vector<std::string>{"1|HTTP://example.com", "1|https://meet.example.com/abc?x=1",
                                                 "1|mailto:ana@example.com"}));
}

TEST_F(Opener2Plugin, OpensExistingPathsOfTheVaultAndTheExportFolderThatAreNoPrograms) {
  keep_export_folder(home / "Documents");
  const auto forbidden = [](const fs::path& path) { return rejected("path forbidden: " + path.string()); };
  const struct {
    std::string path;
    json open_with;
    json answer;
  } cases[] = {
      {vault.string(), nullptr, resolved(nullptr)},
      {(vault / "sessions/s1/../s1/notes.md").string(), nullptr, resolved(nullptr)},
      {(home / "Documents/export.md").string(), "inAppBrowser", resolved(nullptr)},
      {(vault / "sessions/s1/run.sh").string(), nullptr, forbidden(vault / "sessions/s1/run.sh")},
      {(vault / "launch.desktop").string(), nullptr, forbidden(vault / "launch.desktop")},
      {(vault / "etc-link/passwd").string(), nullptr, forbidden(vault / "etc-link/passwd")},
      {"/etc/passwd", nullptr, forbidden("/etc/passwd")},
      {"/usr/bin/env", nullptr, forbidden("/usr/bin/env")},
      {(home / ".bashrc").string(), nullptr, forbidden(home / ".bashrc")},
      {"sessions/s1/notes.md", nullptr, forbidden("sessions/s1/notes.md")},
      {(vault / "sessions/missing.md").string(), nullptr, rejected("No such file or directory (os error 2)")},
      {(vault / "sessions/s1/notes.md").string(), "", rejected("openWith is not supported")},
      {(vault / "sessions/s1/notes.md").string(), "xterm", rejected("openWith is not supported")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("open_path", {{"path", c.path}, {"openWith", c.open_with}}), c.answer) << c.path;
  }
  EXPECT_EQ(opened(3), (std::vector<std::string>{"1|" + vault.string(), "1|" + (vault / "sessions/s1/notes.md").string(),
                                                 "1|" + (home / "Documents/export.md").string()}));
}

TEST_F(Opener2Plugin, RevealOpensTheFolderOfAnExistingItemWithoutAFileManagerOnTheBus) {
  keep_export_folder(home / "Documents");
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", (vault / "missing.md").string()}}),
            rejected("No such file or directory (os error 2)"));
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", (home / "Documents/../Documents/export.md").string()}}), resolved(nullptr));
  EXPECT_EQ(opened(1), (std::vector<std::string>{"1|" + (home / "Documents").string()}));
}

// Outside the vault, the export folder the user kept and the files the user picked, every path is
// refused with the same sentence, whether it exists or not, so a page cannot probe the disk; ~/Documents
// is such a folder until the user keeps it. A file picked in this window's chooser may be revealed.
TEST_F(Opener2Plugin, OutsideItsFoldersEveryPathIsRefusedAlike) {
  const fs::path chosen = dir.write_file("media/usb/talk.pdf", "%PDF-");
  dir.write_file("media/usb/other.pdf", "%PDF-");
  picked->record("main", host::PickedFiles::Kind::saved, chosen);
  for (const fs::path& path : {fs::path("/etc/passwd"), fs::path("/etc/no-such-file"), home / ".bashrc", home / "no-such-file",
                               home / "Documents/export.md", home / "Documents/missing.md", vault / "etc-link/passwd",
                               vault / "etc-link/no-such-file", dir.path() / "media/usb/other.pdf"}) {
    const json refused = rejected("path forbidden: " + path.string());
    EXPECT_EQ(call("open_path", {{"path", path.string()}, {"openWith", nullptr}}), refused) << path;
    EXPECT_EQ(call("reveal_item_in_dir", {{"path", path.string()}}), refused) << path;
  }
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", chosen.string()}}), resolved(nullptr));
  EXPECT_EQ(opened(1), (std::vector<std::string>{"1|" + chosen.parent_path().string()}));
}

constexpr const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
</interface></node>)";

TEST_F(Opener2Plugin, RevealAsksTheFileManagerOnTheSessionBusToSelectTheItem) {
  test_support::PrivateBus bus;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  test_support::FakeBusService file_manager(bus.address());
  std::mutex mutex;
  std::vector<std::string> shown;
  file_manager.add_object("/org/freedesktop/FileManager1", kFileManagerXml, [&](const test_support::BusCall& call) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(call.parameters, "(as&s)", &uris, &startup);
    for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) {
      std::lock_guard lock(mutex);
      shown.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(call.invocation, nullptr);
  });
  file_manager.own_name("org.freedesktop.FileManager1");

  keep_export_folder(home / "Documents");
  dir.write_file("home/Documents/a b#1.md", "x");
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", (home / "Documents/a b#1.md").string()}}), resolved(nullptr));
  std::lock_guard lock(mutex);
  EXPECT_EQ(shown, (std::vector<std::string>{"file://" + (home / "Documents/a%20b%231.md").string()}));
  EXPECT_TRUE(opened(0).empty());
}

TEST_F(Opener2Plugin, AMissingOpenerIsReportedWithTheSystemsText) {
  env.set("PATH", (dir.path() / "nowhere").string());
  const auto answer = call("open_url", {{"url", "https://example.com"}});
  EXPECT_EQ(answer, rejected("No such file or directory (os error 2)"));
}

}  // namespace
