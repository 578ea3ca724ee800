// User folders and session moves through the bridge, on a temporary vault.
#include "fixture.hpp"

#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kC = "9b2b7c4e-1c1f-4f43-9d1a-0d6f7c1e2a3b";

void session(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "_meta.json") << "{}";
}

TEST(FsSyncFolders, ListFoldersShowsOnlyFoldersWithSessionsBelow) {
  VaultApp app;
  auto client = app.connect();
  EXPECT_EQ(resolved(client.call(cmd("list_folders"))), json({{"folders", json::object()}, {"session_folder_map", json::object()}}));

  session(app.sessions() / kA);
  session(app.sessions() / "Work" / "Q3" / kB);
  session(app.sessions() / ".archive" / kC);
  session(app.sessions() / "Work" / "plain-name");             // _meta.json under a plain name: a session
  fs::create_directories(app.sessions() / "Empty" / "inner");  // no session below: not listed
  fs::create_directories(app.sessions() / kC / "Nested" / "x");  // a UUID folder without _meta.json: passed over
  std::ofstream(app.sessions() / kC / "Nested" / "x" / "_meta.json") << "{}";
  fs::create_directory_symlink(app.sessions() / "Work", app.sessions() / "Work" / "Q3" / "loop");  // a cycle
  fs::create_directory_symlink("/etc", app.sessions() / "Etc");

  EXPECT_EQ(resolved(client.call(cmd("list_folders"))),
            json({{"folders",
                   {{".archive", {{"name", ".archive"}, {"parent_folder_id", nullptr}}},
                    {"Work", {{"name", "Work"}, {"parent_folder_id", nullptr}}},
                    {"Work/Q3", {{"name", "Q3"}, {"parent_folder_id", "Work"}}}}},
                  {"session_folder_map", {{kA, ""}, {kB, "Work/Q3"}, {kC, ".archive"}, {"plain-name", "Work"}}}}));
}

TEST(FsSyncFolders, CreateRenameMoveAndDelete) {
  VaultApp app;
  auto client = app.connect();
  EXPECT_EQ(resolved(client.call(cmd("create_folder"), {{"folderPath", "Work\\Q3/"}})), nullptr);
  EXPECT_TRUE(fs::is_directory(app.sessions() / "Work" / "Q3"));
  // Sessions moved in; the rename answers them in byte order of their ids.
  session(app.sessions() / kB);
  session(app.sessions() / kA);
  EXPECT_EQ(resolved(client.call(cmd("move_session"), {{"sessionId", kB}, {"fromFolderPath", ""}, {"targetFolderPath", "Work/Q3"}})),
            json({{"sessionId", kB}, {"folderId", "Work/Q3"}}));
  EXPECT_EQ(resolved(client.call(cmd("move_session"), {{"sessionId", kA}, {"fromFolderPath", ""}, {"targetFolderPath", "Work"}})),
            json({{"sessionId", kA}, {"folderId", "Work"}}));
  EXPECT_EQ(resolved(client.call(cmd("rename_folder"), {{"oldPath", "Work"}, {"newPath", "Archive/2024"}})),
            json({{"updates", {{{"sessionId", kA}, {"folderId", "Archive/2024"}}, {{"sessionId", kB}, {"folderId", "Archive/2024/Q3"}}}}}));
  EXPECT_EQ(resolved(client.call(cmd("session_dir"), {{"sessionId", kB}})), (app.sessions() / "Archive" / "2024" / "Q3" / kB).string());

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> refusals{
      {"move_session", {{"sessionId", "nope"}, {"fromFolderPath", ""}, {"targetFolderPath", "X"}}, "session_id_invalid"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "/abs"}, {"targetFolderPath", "X"}}, "folder_path_absolute_not_allowed"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "C:/x"}, {"targetFolderPath", "X"}}, "folder_path_absolute_not_allowed"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "a//b"}, {"targetFolderPath", "X"}}, "folder_path_empty_segment"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "a/../b"}, {"targetFolderPath", "X"}}, "folder_path_traversal_not_allowed"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "Archive/2024"}, {"targetFolderPath", "Archive/2024/"}}, "session_move_noop"},
      {"move_session", {{"sessionId", kA}, {"fromFolderPath", "Elsewhere"}, {"targetFolderPath", "X"}}, "session_source_missing"},
      {"move_session", {{"sessionId", kB}, {"fromFolderPath", "Archive/2024/Q3"}, {"targetFolderPath", "Archive/2024/Q3/.."}}, "folder_path_traversal_not_allowed"},
      {"rename_folder", {{"oldPath", ""}, {"newPath", "X"}}, "folder_rename_root_not_allowed"},
      {"rename_folder", {{"oldPath", "Archive"}, {"newPath", "Archive/"}}, "folder_rename_noop"},
      {"rename_folder", {{"oldPath", "Missing"}, {"newPath", "X"}}, "folder_source_missing"},
      {"rename_folder", {{"oldPath", "Archive/2024/Q3"}, {"newPath", "Archive/2024"}}, "folder_target_exists"},
      {"delete_folder", {{"folderPath", ""}}, "folder_delete_root_not_allowed"},
      {"delete_folder", {{"folderPath", "Archive"}}, "Cannot delete folder containing sessions. Move or delete sessions first."},
      {"create_folder", {{"folderPath", "../out"}}, "folder_path_traversal_not_allowed"},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(rejected(client.call(cmd(c.command), c.args)), "Path error: " + c.error) << c.command << " " << c.args.dump();
  session(app.sessions() / "Other" / kC);
  fs::create_directories(app.sessions() / "Archive/2024/Q3" / kC);  // taken by a plain directory
  EXPECT_EQ(rejected(client.call(cmd("move_session"), {{"sessionId", kC}, {"fromFolderPath", "Other"}, {"targetFolderPath", "Archive/2024/Q3"}})),
            "Path error: session_target_exists");
  fs::remove(app.sessions() / "Archive/2024/Q3" / kC);
  EXPECT_TRUE(fs::exists(app.sessions() / "Other" / kC)) << "a refusal changes nothing";

  EXPECT_EQ(resolved(client.call(cmd("delete_session_folder"), {{"sessionId", kC}})), nullptr);
  EXPECT_EQ(resolved(client.call(cmd("delete_session_folder"), {{"sessionId", kC}})), nullptr) << "gone is no failure";
  EXPECT_TRUE(fs::is_directory(app.sessions() / "Other")) << "the folder that held it stays";
  EXPECT_EQ(resolved(client.call(cmd("delete_folder"), {{"folderPath", "Other"}})), nullptr);
  EXPECT_FALSE(fs::exists(app.sessions() / "Other"));
}

TEST(FsSyncFolders, EntityAndChatDirectoriesStayInsideTheVault) {
  VaultApp app;
  auto client = app.connect();
  EXPECT_EQ(resolved(client.call(cmd("entity_dir"), {{"dirName", "humans/alex"}})), (app.vault / "humans/alex").string());
  EXPECT_EQ(resolved(client.call(cmd("entity_dir"), {{"dirName", "organizations"}})), (app.vault / "organizations").string());
  EXPECT_EQ(resolved(client.call(cmd("chat_dir"), {{"chatGroupId", "g-1"}})), (app.vault / "chats" / "g-1").string());
  EXPECT_FALSE(fs::exists(app.vault / "chats")) << "nothing is created";
  const std::vector<std::pair<std::string, std::string>> refused{{"/etc", "folder_path_absolute_not_allowed"},
                                                                 {"..", "folder_path_traversal_not_allowed"},
                                                                 {"a/../../b", "folder_path_traversal_not_allowed"}};
  for (const auto& [name, code] : refused) {
    EXPECT_EQ(rejected(client.call(cmd("entity_dir"), {{"dirName", name}})), "Path error: " + code) << name;
    EXPECT_EQ(rejected(client.call(cmd("chat_dir"), {{"chatGroupId", name}})), "Path error: " + code) << name;
  }
  // Only the vault's folders: not the base, not the application's folders beside them.
  for (const char* name : {"", "people/alex", "search_index", "models/x"})
    EXPECT_EQ(rejected(client.call(cmd("entity_dir"), {{"dirName", name}})), "Path error: path_outside_vault_folders") << name;
}

}  // namespace
