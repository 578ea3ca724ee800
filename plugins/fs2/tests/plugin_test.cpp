#include <fs2-plugin/plugin.hpp>
#include <fs2-plugin/scope.hpp>

#include <host/picked_files.hpp>
#include <plugin_test_app.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;
using fs2_plugin::kNoFileName;
using fs2_plugin::kReadRefused;
using fs2_plugin::kRemoveRefused;
using fs2_plugin::kWriteRefused;

// A home with the vault in its usual hidden place (the app's data folder: its own files beside the
// vault's folders), ~/Documents (no export folder until the user keeps one), a profile and an autostart
// folder a page must never reach, and a file beside the vault.
struct Fs2Plugin : ::testing::Test {
  Fs2Plugin() {
    env.set("HOME", home.string());
    app.handle().manage(settings_plugin::StartupSnapshot{vault});
    app.handle().manage_shared(picked);
    dir.write_file("home/.local/share/brevanto/sessions/s1/a.md", "\xEF\xBB\xBFline\r\nnext");
    dir.write_file("home/.local/share/brevanto/settings.json", "{}");
    dir.write_file("home/.local/share/brevanto/app.db", "SQLite format 3");
    dir.write_file("home/.local/share/brevanto/search_index/index.db", "index");
    dir.write_file("home/.local/share/brevanto/notes/b.md", "beside the vault's folders");
    dir.write_file("home/.local/share/x.md", "beside");
    dir.write_file("home/.bashrc", "profile");
    dir.write_file("outside/secret.txt", "secret");
    fs::create_directories(home / ".config/autostart");
    fs::create_directories(home / "Documents");
    fs::create_symlink(dir.path() / "outside/secret.txt", vault / "sessions/secret-link.md");
    fs::create_symlink(dir.path() / "outside", vault / "sessions/outside-link");
    fs::create_symlink(vault / "app.db", vault / "sessions/db-link");
    fs::create_symlink(home / ".bashrc", home / "Documents/profile.md");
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
  std::shared_ptr<host::PickedFiles> picked = std::make_shared<host::PickedFiles>();
  host::Plugin plugin = fs2_plugin::init_fs2_plugin();
  PluginTestApp app{{plugin}};
};

TEST_F(Fs2Plugin, ReadsOnlyTheVaultsFolders) {
  const std::string text = "\xEF\xBB\xBFline\r\nnext";
  const json refused = rejected(std::string(kReadRefused));
  const struct {
    std::string path;
    json answer;
  } cases[] = {
      {"sessions/s1/a.md", resolved(text)},
      {(vault / "sessions/s1/a.md").string(), resolved(text)},
      {"sessions/../sessions/s1/a.md", resolved(text)},
      {"app.db", refused},
      {"settings.json", refused},
      {"search_index/index.db", refused},
      {"notes/b.md", refused},
      {"sessions/db-link", refused},
      {(dir.path() / "outside/secret.txt").string(), refused},
      {(dir.path() / "outside/missing.txt").string(), refused},
      {"../x.md", refused},
      {"../../../.bashrc", refused},
      {"sessions/secret-link.md", refused},
      {"sessions/outside-link/secret.txt", refused},
      {"/", refused},
      {"sessions", refused},
      {"sessions/s1/missing.md", rejected("No such file or directory (os error 2)")},
      {"sessions/s1", rejected("Is a directory (os error 21)")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("read_text_file", {{"path", c.path}}), c.answer) << c.path;
  dir.write_file("home/.local/share/brevanto/sessions/bad.md", "\xFF\xFE");
  EXPECT_EQ(call("read_text_file", {{"path", "sessions/bad.md"}}), rejected("stream did not contain valid UTF-8"));
  EXPECT_EQ(call("read_text_file", json::object())["type"], "reject");
}

TEST_F(Fs2Plugin, RemovesBelowTheVaultsFoldersOnly) {
  dir.write_file("home/.local/share/brevanto/sessions/tree/deep/b.md", "b");
  fs::create_symlink(vault / "sessions/s1", vault / "sessions/s1-link");
  const json refused = rejected(std::string(kRemoveRefused));
  const struct {
    std::string path;
    json answer;
  } cases[] = {
      {"", refused},
      {".", refused},
      {"sessions", refused},
      {"sessions/..", refused},
      {vault.string(), refused},
      {"..", refused},
      {"app.db", refused},
      {"search_index", refused},
      {"notes/b.md", refused},
      {"settings.json", refused},
      {"sessions/db-link", refused},
      {"sessions/outside-link", refused},
      {"sessions/outside-link/secret.txt", refused},
      {(dir.path() / "outside/secret.txt").string(), refused},
      {"sessions/s1/missing.md", resolved(nullptr)},
      {"sessions/tree", resolved(nullptr)},
      {"sessions/s1-link", resolved(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call("remove", {{"path", c.path}}), c.answer) << c.path;
  EXPECT_FALSE(fs::exists(vault / "sessions/tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "sessions/s1-link")));
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/sessions/s1/a.md"), "\xEF\xBB\xBFline\r\nnext");
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/app.db"), "SQLite format 3");
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/search_index/index.db"), "index");
  EXPECT_EQ(dir.read_file("outside/secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(vault / "sessions/outside-link"));
}

TEST_F(Fs2Plugin, WritesTheVaultsFoldersAChosenFileOrMarkdownInTheExportFolder) {
  const fs::path docs = home / "Documents";
  set_export_directory(docs);
  const std::string kept = dir.read_file("home/.local/share/brevanto/settings.json");
  const fs::path disk = dir.path() / "media/usb";
  fs::create_directories(disk);
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk.txt");
  picked->record("main", host::PickedFiles::Kind::saved, vault / "chosen.md");
  picked->record("main", host::PickedFiles::Kind::opened, disk / "opened.md");
  picked->record("note-1", host::PickedFiles::Kind::saved, disk / "theirs.md");
  const std::string refused(kWriteRefused);
  const struct {
    std::string path;
    std::string error;  // empty: written there
  } cases[] = {
      {(vault / "sessions/s2/notes.md").string(), ""},
      {(vault / "humans/h.md").string(), ""},
      {(docs / "Weekly sync.md").string(), ""},
      {(disk / "talk.txt").string(), ""},
      {"settings.json", refused},
      {"app.db", refused},
      {"search_index/index.db", refused},
      {"models/m.onnx", refused},
      {"notes/b.md", refused},
      {(vault / "store.json").string(), refused},
      {"sessions/../global.json", refused},
      {"sessions/db-link", refused},
      {(vault / "chosen.md").string(), refused},
      {"../../../.bashrc", refused},
      {(home / ".bashrc").string(), refused},
      {(docs / "profile.md").string(), refused},
      {(docs / "../.profile").string(), refused},
      {(docs / ".hidden.md").string(), refused},
      {(docs / "plain.txt").string(), refused},
      {(docs / "Meeting/notes.md").string(), refused},
      {(docs / "launch.desktop").string(), refused},
      {(vault / "sessions/launch.DESKTOP").string(), refused},
      {(disk / "opened.md").string(), refused},
      {(disk / "theirs.md").string(), refused},
      {(disk / "other.md").string(), refused},
      {(dir.path() / "outside/new.txt").string(), refused},
      {"sessions/outside-link/new.txt", refused},
      {(docs / "missing/../x.md").string(), refused},
      {(docs / "..").string(), std::string(kNoFileName)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("write_text_file", {{"path", c.path}, {"content", "text\r\n"}}),
              c.error.empty() ? resolved(c.path) : rejected(c.error))
        << c.path;
  }
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/sessions/s2/notes.md"), "text\r\n");
  EXPECT_EQ(dir.read_file("home/Documents/Weekly sync.md"), "text\r\n");
  EXPECT_EQ(dir.read_file("media/usb/talk.txt"), "text\r\n");
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/settings.json"), kept);
  EXPECT_EQ(dir.read_file("home/.local/share/brevanto/app.db"), "SQLite format 3");
  EXPECT_EQ(dir.read_file("home/.bashrc"), "profile");
  EXPECT_TRUE(fs::is_empty(home / ".config/autostart"));
  EXPECT_FALSE(fs::exists(dir.path() / "outside/new.txt"));

  // The pick was the user's choice for that one write: another write there is refused until the user
  // chooses the file again. Then a whole replacement, an empty text included.
  EXPECT_EQ(call("write_text_file", {{"path", (disk / "talk.txt").string()}, {"content", "later"}}), rejected(refused));
  EXPECT_EQ(dir.read_file("media/usb/talk.txt"), "text\r\n");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "talk.txt");
  EXPECT_EQ(call("write_text_file", {{"path", (disk / "talk.txt").string()}, {"content", ""}}), resolved((disk / "talk.txt").string()));
  EXPECT_EQ(call("write_text_file", {{"path", "sessions/s2/notes.md"}, {"content", "again"}}),
            resolved((vault / "sessions/s2/notes.md").string()));
  EXPECT_EQ(dir.read_file("media/usb/talk.txt"), "");
  EXPECT_EQ(call("write_text_file", {{"path", "a.md"}})["type"], "reject");
}

// Without a folder the user kept, ~/Documents is a folder like any other: its Markdown files are not
// written over, nor new ones made there.
TEST_F(Fs2Plugin, WithoutAKeptFolderOnlyTheVaultAndChosenFilesAreWritten) {
  dir.write_file("home/Documents/thesis.md", "my thesis");
  for (const fs::path& path : {home / "Documents/thesis.md", home / "Documents/new.md"}) {
    EXPECT_EQ(call("write_text_file", {{"path", path.string()}, {"content", "PWNED"}}), rejected(std::string(kWriteRefused))) << path;
  }
  EXPECT_EQ(dir.read_file("home/Documents/thesis.md"), "my thesis");
  EXPECT_FALSE(fs::exists(home / "Documents/new.md"));
}

// In the kept folder a Markdown export is a new file under the first free name, which the answer gives;
// only the very file the user chose in the save dialog is written over (one chosen without ".md" is not),
// and only by the export it was chosen for: the next ones of that name are files of their own.
TEST_F(Fs2Plugin, ReplacesOnlyTheFileTheUserChose) {
  const fs::path docs = home / "Documents";
  const fs::path disk = dir.path() / "media/usb";
  set_export_directory(docs);
  dir.write_file("home/Documents/Untitled session.md", "the first session");
  dir.write_file("media/usb/notes.md", "the user's notes");
  dir.write_file("media/usb/chosen.md", "to be replaced");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "notes");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "chosen.md");
  picked->record("main", host::PickedFiles::Kind::saved, docs / "Weekly.md");
  const auto write = [&](const fs::path& path, const std::string& text) {
    return call("write_text_file", {{"path", path.string()}, {"content", text}});
  };
  EXPECT_EQ(write(docs / "Weekly.md", "chosen weekly"), resolved((docs / "Weekly.md").string()));
  EXPECT_EQ(write(docs / "Weekly.md", "another weekly"), resolved((docs / "Weekly (2).md").string()));
  EXPECT_EQ(dir.read_file("home/Documents/Weekly.md"), "chosen weekly");
  EXPECT_EQ(write(docs / "Untitled session.md", "second"), resolved((docs / "Untitled session (2).md").string()));
  EXPECT_EQ(write(docs / "Untitled session.md", "third"), resolved((docs / "Untitled session (3).md").string()));
  EXPECT_EQ(write(disk / "notes.md", "new notes"), resolved((disk / "notes (2).md").string()));
  EXPECT_EQ(write(disk / "chosen.md", "chosen"), resolved((disk / "chosen.md").string()));
  EXPECT_EQ(dir.read_file("home/Documents/Untitled session.md"), "the first session");
  EXPECT_EQ(dir.read_file("home/Documents/Untitled session (2).md"), "second");
  EXPECT_EQ(dir.read_file("home/Documents/Untitled session (3).md"), "third");
  EXPECT_EQ(dir.read_file("media/usb/notes.md"), "the user's notes");
  EXPECT_EQ(dir.read_file("media/usb/notes (2).md"), "new notes");
  EXPECT_EQ(dir.read_file("media/usb/chosen.md"), "chosen");
}

TEST_F(Fs2Plugin, TheExportFolderTheSettingsKeepCountsOnAnyDiskButNeverTheDataFolder) {
  const fs::path disk = dir.path() / "mnt/disk/Exports";
  fs::create_directories(disk);
  set_export_directory(disk);
  EXPECT_EQ(call("write_text_file", {{"path", (disk / "a.md").string()}, {"content", "x"}}), resolved((disk / "a.md").string()));
  EXPECT_EQ(call("write_text_file", {{"path", (home / "Documents/a.md").string()}, {"content", "x"}}),
            rejected(std::string(kWriteRefused)));
  set_export_directory(vault);
  EXPECT_EQ(call("write_text_file", {{"path", (vault / "a.md").string()}, {"content", "x"}}),
            rejected(std::string(kWriteRefused)));
  EXPECT_FALSE(fs::exists(vault / "a.md"));
}

}  // namespace
