#include <fs2-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;

// A home with the vault in its usual hidden place, ~/Documents as the export folder, a profile and an
// autostart folder a page must never reach, and a file beside the vault.
struct Fs2Plugin : ::testing::Test {
  Fs2Plugin() {
    env.set("HOME", home.string());
    app.handle().manage(settings_plugin::StartupSnapshot{vault});
    dir.write_file("home/.local/share/brevanto/notes/a.md", "\xEF\xBB\xBFline\r\nnext");
    dir.write_file("home/.local/share/brevanto/settings.json", "{}");
    dir.write_file("home/.local/share/x.md", "beside");
    dir.write_file("home/.bashrc", "profile");
    dir.write_file("outside/secret.txt", "secret");
    fs::create_directories(home / ".config/autostart");
    fs::create_directories(home / "Documents");
    fs::create_symlink(dir.path() / "outside/secret.txt", vault / "secret-link.md");
    fs::create_symlink(dir.path() / "outside", vault / "outside-link");
    fs::create_symlink(home / ".config", home / "Documents/config-link");
  }
  json call(const std::string& command, json args) { return app.call(plugin, command, std::move(args)); }
  void set_export_directory(const fs::path& folder) {
    dir.write_file("home/.local/share/brevanto/settings.json",
                   json{{"general", {{"export_directory", folder.string()}}}}.dump());
  }

  test_support::TempDir dir;
  test_support::ScopedEnv env;
  const fs::path home = dir.path() / "home";
  const fs::path vault = home / ".local/share/brevanto";
  host::Plugin plugin = fs2_plugin::init_fs2_plugin();
  PluginTestApp app{{plugin}};
};

std::string forbidden(const fs::path& path) { return "path forbidden: " + path.string(); }

TEST_F(Fs2Plugin, ReadsOnlyInsideTheVault) {
  const std::string text = "\xEF\xBB\xBFline\r\nnext";
  const struct {
    std::string path;
    json answer;
  } cases[] = {
      {"notes/a.md", resolved(text)},
      {(vault / "notes/a.md").string(), resolved(text)},
      {"notes/../notes/a.md", resolved(text)},
      {(dir.path() / "outside/secret.txt").string(), rejected(forbidden(dir.path() / "outside/secret.txt"))},
      {"../x.md", rejected(forbidden(vault / "../x.md"))},
      {"../../../.bashrc", rejected(forbidden(vault / "../../../.bashrc"))},
      {"secret-link.md", rejected(forbidden(vault / "secret-link.md"))},
      {"outside-link/secret.txt", rejected(forbidden(vault / "outside-link/secret.txt"))},
      {"/", rejected(forbidden("/"))},
      {"notes/missing.md", rejected("No such file or directory (os error 2)")},
      {"notes", rejected("Is a directory (os error 21)")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("read_text_file", {{"path", c.path}}), c.answer) << c.path;
  dir.write_file("home/.local/share/brevanto/notes/bad.md", "\xFF\xFE");
  EXPECT_EQ(call("read_text_file", {{"path", "notes/bad.md"}}), rejected("stream did not contain valid UTF-8"));
  EXPECT_EQ(call("read_text_file", json::object())["type"], "reject");
}

TEST_F(Fs2Plugin, RemovesInsideTheVaultButNeverTheVaultItself) {
  dir.write_file("home/.local/share/brevanto/tree/deep/b.md", "b");
  fs::create_symlink(vault / "notes", vault / "notes-link");
  const struct {
    std::string path;
    json answer;
  } cases[] = {
      {"", rejected(forbidden(vault / ""))},
      {".", rejected(forbidden(vault / "."))},
      {"notes/..", rejected(forbidden(vault / "notes/.."))},
      {vault.string(), rejected(forbidden(vault))},
      {"..", rejected(forbidden(vault / ".."))},
      {"outside-link", rejected(forbidden(vault / "outside-link"))},
      {"outside-link/secret.txt", rejected(forbidden(vault / "outside-link/secret.txt"))},
      {"notes/missing.md", resolved(nullptr)},
      {"tree", resolved(nullptr)},
      {"notes-link", resolved(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call("remove", {{"path", c.path}}), c.answer) << c.path;
  EXPECT_FALSE(fs::exists(vault / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "notes-link")));
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/notes/a.md"), "\xEF\xBB\xBFline\r\nnext");
  EXPECT_EQ(dir.read_file("outside/secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(vault / "outside-link"));
}

TEST_F(Fs2Plugin, WritesBelowTheVaultOrTheExportFolderOnly) {
  const fs::path docs = home / "Documents";
  const struct {
    std::string path;
    std::string error;  // empty: written
  } cases[] = {
      {"exports/a.md", ""},
      {(vault / "sessions/s1/notes.md").string(), ""},
      {(docs / "Meeting/2026/notes.org").string(), ""},
      {(docs / "plain.txt").string(), ""},
      {"settings.json", forbidden(vault / "settings.json")},
      {(vault / "store.json").string(), forbidden(vault / "store.json")},
      {"sessions/../global.json", forbidden(vault / "sessions/../global.json")},
      {"../../../.bashrc", forbidden(vault / "../../../.bashrc")},
      {(home / ".bashrc").string(), forbidden(home / ".bashrc")},
      {(docs / "../.profile").string(), forbidden(docs / "../.profile")},
      {(docs / ".hidden.md").string(), forbidden(docs / ".hidden.md")},
      {(docs / ".git/config").string(), forbidden(docs / ".git/config")},
      {(docs / "launch.desktop").string(), forbidden(docs / "launch.desktop")},
      {(vault / "launch.DESKTOP").string(), forbidden(vault / "launch.DESKTOP")},
      {(docs / "config-link/autostart/run.txt").string(), forbidden(docs / "config-link/autostart/run.txt")},
      {(dir.path() / "outside/new.txt").string(), forbidden(dir.path() / "outside/new.txt")},
      {"outside-link/new.txt", forbidden(vault / "outside-link/new.txt")},
      {(docs / "missing/../x.md").string(), "No such file or directory (os error 2)"},
      {(docs / "..").string(), "path error: invalid path: no file name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("write_text_file", {{"path", c.path}, {"content", "text\r\n"}}),
              c.error.empty() ? resolved(nullptr) : rejected(c.error))
        << c.path;
  }
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/exports/a.md"), "text\r\n");
  EXPECT_EQ(dir.read_file("home/Documents/Meeting/2026/notes.org"), "text\r\n");
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/settings.json"), "{}");
  EXPECT_EQ(dir.read_file("home/.bashrc"), "profile");
  EXPECT_TRUE(fs::is_empty(home / ".config/autostart"));
  EXPECT_FALSE(fs::exists(dir.path() / "outside/new.txt"));

  // A whole replacement, an empty text included.
  EXPECT_EQ(call("write_text_file", {{"path", (docs / "plain.txt").string()}, {"content", ""}}), resolved(nullptr));
  EXPECT_EQ(dir.read_file("home/Documents/plain.txt"), "");
  EXPECT_EQ(call("write_text_file", {{"path", "a.md"}})["type"], "reject");
}

TEST_F(Fs2Plugin, AnExportFolderOutsideTheHomeOrInAHiddenFolderIsNoPlaceToWrite) {
  fs::create_directories(dir.path() / "outside/exports");
  for (const fs::path& folder : {home / ".config", home / ".config/autostart", dir.path() / "outside/exports"}) {
    set_export_directory(folder);
    for (const fs::path& file : {folder / "notes.md", folder / "autostart/run.sh"}) {
      EXPECT_EQ(call("write_text_file", {{"path", file.string()}, {"content", "x"}}), rejected(forbidden(file)))
          << file;
    }
  }
  EXPECT_TRUE(fs::is_empty(home / ".config/autostart"));
  // The folder the settings name counts, not ~/Documents.
  set_export_directory(home / "Exports");
  EXPECT_EQ(call("write_text_file", {{"path", (home / "Exports/a.md").string()}, {"content", "x"}}), resolved(nullptr));
  EXPECT_EQ(call("write_text_file", {{"path", (home / "Documents/a.md").string()}, {"content", "x"}}),
            rejected(forbidden(home / "Documents/a.md")));
}

}  // namespace
