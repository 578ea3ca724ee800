// The vault base is the application's data folder: every vault command that writes, reads, deletes,
// moves or hands out a path is refused on the application's own files and folders beside the
// vault's folders, and leaves them as they were.
#include "fixture.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kRefused = "Path error: path_outside_vault_folders";

// Every entry below `root`: a file's bytes, a link's target, "dir" for a folder.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) entries[name] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) entries[name] = "dir";
    else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      entries[name] = text.str();
    }
  }
  return entries;
}

// The application's files in the vault base, and a session of the vault.
void lay_out_app_files(const fs::path& base) {
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm", "settings.json", "store.json", "global.json",
                           "launch.lock", "ai.theosme.brevanto.stable.running.lock", "search_index/index.db",
                           "search_index/schema_version", "models/llm/model.gguf", "AGENTS.md"}) {
    fs::create_directories((base / name).parent_path());
    std::ofstream(base / name) << "the app's " << name;
  }
  fs::create_directories(base / "sessions" / kId);
  std::ofstream(base / "sessions" / kId / "_meta.json") << "{}";
}

TEST(FsSyncAppFiles, NoVaultCommandReachesTheApplicationsFiles) {
  VaultApp app;
  lay_out_app_files(app.vault);
  const auto before = listing(app.vault);
  auto client = app.connect();

  // Files and folders of the application, named relative to the base, absolute, or through a vault folder.
  const std::vector<std::string> targets{
      "app.db", "app.db-wal", "app.db.reset-requested", "settings.json", "store.json", "global.json", "launch.lock",
      "ai.theosme.brevanto.stable.running.lock", "ai.theosme.brevanto.stable.instance.sock", "search_index/x",
      "search_index/index.db", "models/x", "models/llm/model.gguf", "AGENTS.md", "new-folder/x.json",
      "sessions/../app.db", (app.vault / "settings.json").string(), (app.vault / "search_index" / "x").string()};
  for (const auto& target : targets) {
    EXPECT_EQ(rejected(client.call(cmd("write_json_batch"), {{"items", {json::array({{{"gone", true}}, target})}}})),
              "failed to resolve json path " + target + ": " + kRefused)
        << target;
    const json note{{"frontmatter", json::object()}, {"content", "gone"}};
    EXPECT_EQ(rejected(client.call(cmd("write_document_batch"), {{"items", {json::array({note, target})}}})),
              "failed to resolve document path " + target + ": " + kRefused)
        << target;
  }
  // A batch with one such path among good ones writes none of them.
  EXPECT_EQ(rejected(client.call(cmd("write_json_batch"),
                                 {{"items", {json::array({json::object(), "humans/a.json"}), json::array({json::object(), "store.json"})}}})),
            "failed to resolve json path store.json: " + kRefused);

  // Reads and the directories handed out: the base itself and the application's folders.
  for (const std::string dir : {"", ".", "sessions/..", "search_index", "models", "models/llm"}) {
    EXPECT_EQ(rejected(client.call(cmd("read_document_batch"), {{"dirPath", dir}})), kRefused) << dir;
    EXPECT_EQ(rejected(client.call(cmd("scan_and_read"), {{"scanDir", dir}, {"filePatterns", {"*"}}, {"recursive", true}})),
              kRefused)
        << dir;
    EXPECT_EQ(rejected(client.call(cmd("entity_dir"), {{"dirName", dir}})),
              dir == "." || dir == "sessions/.." ? "Path error: folder_path_traversal_not_allowed" : kRefused)
        << dir;
  }

  // The folder and session commands work below sessions only: a way up is refused by the folder rules.
  const std::vector<std::pair<std::string, json>> folder_calls{
      {"create_folder", {{"folderPath", "../search_index/x"}}},
      {"delete_folder", {{"folderPath", "../models"}}},
      {"rename_folder", {{"oldPath", "../search_index"}, {"newPath", "x"}}},
      {"rename_folder", {{"oldPath", "x"}, {"newPath", "../models/x"}}},
      {"move_session", {{"sessionId", kId}, {"fromFolderPath", ""}, {"targetFolderPath", "../models"}}},
      {"delete_session_folder", {{"sessionId", "../search_index"}}},
      {"folder_attachment_save", {{"folderPath", "../models"}, {"filename", "x"}, {"data", {1}}}},
  };
  for (const auto& [command, args] : folder_calls)
    EXPECT_TRUE(rejected(client.call(cmd(command), args)).starts_with("Path error: ")) << command << " " << args.dump();

  EXPECT_EQ(listing(app.vault), before) << "nothing of the base changed";
}

TEST(FsSyncAppFiles, ASessionsFolderLinkedToTheApplicationsFilesIsRefused) {
  VaultApp app;
  lay_out_app_files(app.vault);
  fs::remove_all(app.sessions());
  fs::create_directory_symlink(app.vault / "search_index", app.sessions());
  const auto before = listing(app.vault);
  auto client = app.connect();
  const std::vector<std::pair<std::string, json>> calls{
      {"list_folders", json::object()},
      {"create_folder", {{"folderPath", "x"}}},
      {"delete_folder", {{"folderPath", "x"}}},
      {"session_dir", {{"sessionId", kId}}},
      {"delete_session_folder", {{"sessionId", kId}}},
      {"load_session_content", {{"sessionId", kId}}},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(rejected(client.call(cmd(command), args)), kRefused) << command;
  EXPECT_EQ(listing(app.vault), before);
}

}  // namespace
