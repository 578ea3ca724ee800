#include <settings-plugin/startup_snapshot.hpp>
#include <settings-plugin/user_files.hpp>

#include <host/picked_files.hpp>
#include <plugin_test_app.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace plugin_testing;

// A command reads the vault's own files, and outside the data folder only what the user opened in
// the chooser of the window that asks.
TEST(UserFiles, TheVaultsFilesAndWhatTheWindowsUserOpenedOutsideTheDataFolder) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path disk = dir.path() / "media" / "usb";
  dir.write_file("data/sessions/s1/audio.wav", "RIFF");
  dir.write_file("data/app.db", "SQLite format 3");
  dir.write_file("media/usb/talk.wav", "RIFF");
  dir.write_file("media/usb/saved.wav", "RIFF");
  dir.write_file("media/usb/other.wav", "RIFF");
  dir.write_file("cache/uploads/upload.wav", "RIFF");
  fs::create_symlink(disk / "talk.wav", disk / "talk-link.wav");
  PluginTestApp app({});
  app.handle().manage(settings_plugin::StartupSnapshot{data});
  auto picked = std::make_shared<host::PickedFiles>();
  app.handle().manage_shared(picked);
  picked->record("main", host::PickedFiles::Kind::opened, disk / "talk.wav");
  picked->record("main", host::PickedFiles::Kind::opened, data / "app.db");
  picked->record("main", host::PickedFiles::Kind::saved, disk / "saved.wav");
  picked->record("note-1", host::PickedFiles::Kind::opened, disk / "other.wav");
  // The app's own copy of a file the browser uploaded counts as picked in the window that sent it.
  host::record_uploaded_file(app.handle(), "main", dir.path() / "cache/uploads/upload.wav");

  const struct {
    std::string window;
    std::string path;
    std::optional<fs::path> readable;
  } cases[] = {
      {"main", "sessions/s1/audio.wav", data / "sessions/s1/audio.wav"},
      {"note-1", (data / "sessions/s1/audio.wav").string(), data / "sessions/s1/audio.wav"},
      {"main", (disk / "talk.wav").string(), disk / "talk.wav"},
      {"main", (disk / "talk-link.wav").string(), disk / "talk.wav"},
      {"main", (disk / "../usb/talk.wav").string(), disk / "talk.wav"},
      {"note-1", (disk / "talk.wav").string(), std::nullopt},
      {"main", (disk / "saved.wav").string(), std::nullopt},
      {"main", (dir.path() / "cache/uploads/upload.wav").string(), dir.path() / "cache/uploads/upload.wav"},
      {"note-1", (dir.path() / "cache/uploads/upload.wav").string(), std::nullopt},
      {"main", (disk / "other.wav").string(), std::nullopt},
      {"main", (disk / "missing.wav").string(), std::nullopt},
      {"main", "app.db", std::nullopt},
      {"main", (data / "app.db").string(), std::nullopt},
      {"main", "talk.wav", std::nullopt},
      {"main", "/etc/shadow", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_plugin::readable_user_file(app.handle(), c.window, c.path), c.readable) << c.path;
}

}  // namespace
