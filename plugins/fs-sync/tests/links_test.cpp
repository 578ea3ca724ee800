// Links out of the vault, as a synced or copied-in vault can hold them: a session folder, a user
// folder, a session's attachments, a folder's materials and a recording that are links to a folder or
// file outside. Every vault command that takes a session or a folder is refused on them, and the
// outside folder stays byte for byte as it was.
#include "fixture.hpp"

#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kLinked = "0f8fad5b-d9cb-469f-a165-70867728950e";    // its folder is a link out
constexpr const char* kReal = "7c9e6679-7425-40de-944b-e07fc1f90ae7";      // a real folder, with links out inside
constexpr const char* kPlain = "9b2b7c4e-1c1f-4f43-9d1a-0d6f7c1e2a3b";     // a real folder with a recording
constexpr const char* kOutside = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";   // a session lying outside
constexpr const char* kDangling = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";  // a link to a folder not yet there
const std::string kRefused = "Path error: path_outside_base";

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `root` (links not followed): its kind and bytes, or where a link leads.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[relative] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[relative] = "dir";
    else {
      std::ifstream in(it->path(), std::ios::binary);
      out[relative] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

struct LinkedVault : VaultApp {
  fs::path outside = dir.path() / "outside";

  LinkedVault() {
    write(outside / "session" / "audio.mp3", "outside recording");
    write(outside / "session" / "_meta.json", "{}");
    write(outside / "session" / "note.md", "---\nid: n\n---\nsecret note\n");
    write(outside / "session" / "attachments" / "secret.txt", "secret attachment");
    write(outside / "session" / "audio-recovery" / "chunk-1.mp3", "chunk");
    write(outside / "folder" / kOutside / "_meta.json", "{}");
    write(outside / "folder" / "materials" / "plan.pdf", "outside plan");
    fs::create_directories(outside / "folder" / "sub");
    write(outside / "secret.mp3", "outside audio file");

    fs::create_directories(sessions() / "Work");
    fs::create_directory_symlink(outside / "not-yet", sessions() / kDangling);
    fs::create_directory_symlink(outside / "not-yet", sessions() / "Dangling");
    fs::create_directory_symlink(outside / "session", sessions() / kLinked);
    fs::create_directory_symlink(outside / "folder", sessions() / "Linked");
    fs::create_directories(sessions() / kReal);
    fs::create_symlink(outside / "secret.mp3", sessions() / kReal / "audio.mp3");
    fs::create_directory_symlink(outside / "session" / "attachments", sessions() / kReal / "attachments");
    fs::create_directory_symlink(outside / "folder" / "materials", sessions() / "Work" / "materials");
    write(sessions() / kPlain / "audio.mp3", "inside recording");
    write(sessions() / kPlain / "attachments" / "inside.txt", "inside attachment");
    fs::create_symlink(sessions() / kPlain / "attachments" / "inside.txt", sessions() / kPlain / "attachments" / "alias.txt");
  }
};

TEST(FsSyncLinks, EveryVaultCommandRefusesALinkOutOfTheVault) {
  LinkedVault app;
  auto client = app.connect();
  const auto before = snapshot(app.outside);
  ASSERT_GT(before.size(), 10u);

  struct Case {
    const char* what;
    const char* command;
    json args;
    std::string error;
  };
  const json bytes = json::array({1, 2, 3});
  const std::vector<Case> cases{
      // A session folder that is a link out: reads.
      {"session read", "load_session_content", {{"sessionId", kLinked}}, kRefused},
      {"session read", "session_dir", {{"sessionId", kLinked}}, kRefused},
      {"session read", "attachment_list", {{"sessionId", kLinked}}, kRefused},
      {"session read", "attachment_read", {{"sessionId", kLinked}, {"attachmentId", "secret.txt"}}, kRefused},
      {"session read", "audio_path", {{"sessionId", kLinked}}, kRefused},
      {"session read", "audio_exist", {{"sessionId", kLinked}}, kRefused},
      {"session read", "audio_has_speech", {{"sessionId", kLinked}}, kRefused},
      {"session read", "audio_metadata", {{"sessionId", kLinked}}, kRefused},
      {"session read", "audio_copy", {{"sourceSessionId", kLinked}, {"targetSessionId", kPlain}}, kRefused},
      // ... writes.
      {"session write", "attachment_save", {{"sessionId", kLinked}, {"data", bytes}, {"filename", "x.txt"}}, kRefused},
      {"session write", "audio_import_data",
       {{"sessionId", kLinked}, {"data", bytes}, {"filename", "a.wav"}, {"contentType", nullptr}}, kRefused},
      {"session write", "audio_import", {{"sessionId", kLinked}, {"sourcePath", (app.sessions() / kPlain / "audio.mp3").string()}}, kRefused},
      {"session write", "audio_copy", {{"sourceSessionId", kPlain}, {"targetSessionId", kLinked}}, kRefused},
      // ... deletes and moves.
      {"session delete", "attachment_remove", {{"sessionId", kLinked}, {"attachmentId", "secret.txt"}}, kRefused},
      {"session delete", "audio_delete", {{"sessionId", kLinked}}, kRefused},
      {"session delete", "delete_session_folder", {{"sessionId", kLinked}}, kRefused},
      {"session move", "move_session", {{"sessionId", kLinked}, {"fromFolderPath", ""}, {"targetFolderPath", "Work"}}, kRefused},
      // A link to a folder that is not there yet: nothing is made through it.
      {"dangling write", "attachment_save", {{"sessionId", kDangling}, {"data", bytes}, {"filename", "x.txt"}},
       "No such file or directory"},
      {"dangling write", "audio_import_data",
       {{"sessionId", kDangling}, {"data", bytes}, {"filename", "a.wav"}, {"contentType", nullptr}}, "No such file or directory"},
      {"dangling write", "create_folder", {{"folderPath", "Dangling/New"}}, "No such file or directory"},
      {"dangling write", "folder_attachment_save", {{"folderPath", "Dangling"}, {"data", bytes}, {"filename", "x.pdf"}},
       "No such file or directory"},
      {"dangling move", "move_session", {{"sessionId", kPlain}, {"fromFolderPath", ""}, {"targetFolderPath", "Dangling"}},
       "No such file or directory"},
      // A user folder that is a link out.
      {"folder read", "folder_attachment_list", {{"folderPath", "Linked"}}, kRefused},
      {"folder read", "folder_attachment_read", {{"folderPath", "Linked"}, {"attachmentId", "plan.pdf"}}, kRefused},
      {"folder write", "folder_attachment_save", {{"folderPath", "Linked"}, {"data", bytes}, {"filename", "x.pdf"}}, kRefused},
      {"folder write", "create_folder", {{"folderPath", "Linked/New"}}, kRefused},
      {"folder delete", "folder_attachment_remove", {{"folderPath", "Linked"}, {"attachmentId", "plan.pdf"}}, kRefused},
      {"folder delete", "delete_folder", {{"folderPath", "Linked"}}, kRefused},
      {"folder delete", "delete_folder", {{"folderPath", "Linked/sub"}}, kRefused},
      {"folder move", "rename_folder", {{"oldPath", "Linked"}, {"newPath", "Renamed"}}, kRefused},
      {"folder move", "rename_folder", {{"oldPath", "Work"}, {"newPath", "Linked/Work"}}, kRefused},
      {"folder move", "move_session", {{"sessionId", kPlain}, {"fromFolderPath", ""}, {"targetFolderPath", "Linked"}}, kRefused},
      {"folder move", "move_session", {{"sessionId", kOutside}, {"fromFolderPath", "Linked"}, {"targetFolderPath", ""}}, kRefused},
      // A session's attachments, a folder's materials and a recording that are links out.
      {"container read", "attachment_list", {{"sessionId", kReal}}, kRefused},
      {"container read", "attachment_read", {{"sessionId", kReal}, {"attachmentId", "secret.txt"}}, kRefused},
      {"container write", "attachment_save", {{"sessionId", kReal}, {"data", bytes}, {"filename", "x.txt"}}, kRefused},
      {"container delete", "attachment_remove", {{"sessionId", kReal}, {"attachmentId", "secret.txt"}}, kRefused},
      {"container read", "folder_attachment_list", {{"folderPath", "Work"}}, kRefused},
      {"container read", "folder_attachment_read", {{"folderPath", "Work"}, {"attachmentId", "plan.pdf"}}, kRefused},
      {"container write", "folder_attachment_save", {{"folderPath", "Work"}, {"data", bytes}, {"filename", "x.pdf"}}, kRefused},
      {"container delete", "folder_attachment_remove", {{"folderPath", "Work"}, {"attachmentId", "plan.pdf"}}, kRefused},
      {"file read", "audio_path", {{"sessionId", kReal}}, kRefused},
      {"file read", "audio_exist", {{"sessionId", kReal}}, kRefused},
      {"file read", "audio_metadata", {{"sessionId", kReal}}, kRefused},
      {"file read", "audio_has_speech", {{"sessionId", kReal}}, kRefused},
      {"file read", "audio_copy", {{"sourceSessionId", kReal}, {"targetSessionId", kPlain}}, kRefused},
      // Files the page names by path: only the vault's own and those it was given are described.
      {"source", "audio_source_metadata", {{"sourcePath", (app.outside / "secret.mp3").string()}}, "audio_source_not_allowed"},
      {"source", "audio_source_metadata", {{"sourcePath", "/etc/shadow"}}, "audio_source_not_allowed"},
      {"source", "audio_source_metadata", {{"sourcePath", "/nowhere/at/all.mp3"}}, "audio_source_not_allowed"},
      {"source", "audio_source_metadata", {{"sourcePath", (app.sessions() / kReal / "audio.mp3").string()}}, "audio_source_not_allowed"},
      {"source", "audio_source_metadata", {{"sourcePath", (app.sessions() / "Linked" / kOutside / "_meta.json").string()}},
       "audio_source_not_allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.command + " " + c.args.dump());
    EXPECT_EQ(rejected(client.call(cmd(c.command), c.args)), c.error);
    EXPECT_EQ(snapshot(app.outside), before) << "the outside folder changed";
  }
  // The links themselves are where they were; nothing was made beside them.
  EXPECT_TRUE(fs::is_symlink(app.sessions() / kLinked));
  EXPECT_TRUE(fs::is_symlink(app.sessions() / "Linked"));
  EXPECT_FALSE(fs::exists(app.sessions() / "Work" / kLinked));
  EXPECT_FALSE(fs::exists(app.sessions() / "Renamed"));
  EXPECT_EQ(app.asset_status(app.outside / "secret.mp3"), 404u);

  // The folder listing never walks a link; a recording that is a link out goes as a link.
  const auto folders = resolved(client.call(cmd("list_folders"), json::object()));
  EXPECT_EQ(folders.dump().find(kOutside), std::string::npos) << folders.dump();
  EXPECT_EQ(resolved(client.call(cmd("audio_delete"), {{"sessionId", kReal}})), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(app.sessions() / kReal / "audio.mp3")));
  EXPECT_EQ(snapshot(app.outside), before);
}

TEST(FsSyncLinks, LinksInsideTheVaultKeepWorking) {
  LinkedVault app;
  auto client = app.connect();
  fs::create_directory_symlink(app.sessions() / kPlain, app.sessions() / "Work" / "alias-session");
  fs::create_directories(app.sessions() / "Archive" / "materials");
  write(app.sessions() / "Archive" / "materials" / "kept.pdf", "kept");
  fs::create_directory_symlink(app.sessions() / "Archive", app.sessions() / "Shortcut");

  EXPECT_EQ(resolved(client.call(cmd("attachment_read"), {{"sessionId", kPlain}, {"attachmentId", "alias.txt"}})),
            json(std::vector<int>{'i', 'n', 's', 'i', 'd', 'e', ' ', 'a', 't', 't', 'a', 'c', 'h', 'm', 'e', 'n', 't'}));
  EXPECT_EQ(resolved(client.call(cmd("attachment_list"), {{"sessionId", kPlain}})).size(), 2u);
  EXPECT_EQ(resolved(client.call(cmd("folder_attachment_list"), {{"folderPath", "Shortcut"}})).size(), 1u);
  const auto saved = resolved(client.call(cmd("folder_attachment_save"), {{"folderPath", "Shortcut"}, {"data", {7}}, {"filename", "new.pdf"}}));
  EXPECT_EQ(saved["path"], (app.sessions() / "Shortcut" / "materials" / "new.pdf").string());
  EXPECT_TRUE(fs::exists(app.sessions() / "Archive" / "materials" / "new.pdf"));
  const auto source = resolved(client.call(cmd("audio_source_metadata"), {{"sourcePath", (app.sessions() / kPlain / "audio.mp3").string()}}));
  EXPECT_TRUE(source["modifiedAt"].is_string());
}

}  // namespace
