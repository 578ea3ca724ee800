// The plugin's surface through the real bridge: registration, the event's name, unknown commands,
// argument refusals and the session directory resolution.
#include "fixture.hpp"

#include <host/typescript.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(FsSyncBridge, SessionDirFindsTheFolderWhereverItLies) {
  VaultApp app;
  auto client = app.connect();
  const auto nested = app.sessions() / "Work" / "Q3" / kId;
  fs::create_directories(nested);
  // Inside another session's folder a copy is not looked at; a link to a folder is not followed.
  fs::create_directories(app.sessions() / kOther / "7c9e6679742540de944be07fc1f90ae7");
  fs::create_directories(app.dir.path() / "elsewhere" / "7c9e6679742540de944be07fc1f90ae7");
  fs::create_directory_symlink(app.dir.path() / "elsewhere", app.sessions() / "Linked");

  struct Case {
    std::string id;
    fs::path expected;
  };
  const std::vector<Case> cases{
      {kId, nested},
      // Names are compared as given: the 32-digit form of the same UUID does not find the hyphenated folder.
      {"0f8fad5bd9cb469fa16570867728950e", app.sessions() / "0f8fad5bd9cb469fa16570867728950e"},
      {"7c9e6679742540de944be07fc1f90ae7", app.sessions() / "7c9e6679742540de944be07fc1f90ae7"},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", app.sessions() / "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolved(client.call(cmd("session_dir"), {{"sessionId", c.id}})), c.expected.string()) << c.id;
  EXPECT_FALSE(fs::exists(app.sessions() / "0f8fad5bd9cb469fa16570867728950e")) << "nothing is created";

  for (const std::string bad : {"", "not-a-uuid", "../0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165"})
    EXPECT_EQ(rejected(client.call(cmd("session_dir"), {{"sessionId", bad}})), "Path error: session_id_invalid") << bad;
}

TEST(FsSyncBridge, BadArgumentsAndUnknownCommandsNeverReachTheDisk) {
  VaultApp app;
  auto client = app.connect();
  EXPECT_EQ(rejected(client.call(cmd("session_dir"))),
            "invalid args `sessionId` for command `session_dir`: command session_dir missing required key sessionId");
  EXPECT_EQ(rejected(client.call(cmd("session_dir"), {{"sessionId", 7}})).rfind("invalid args `sessionId`", 0), 0u);
  // A name differing only in case is not the plugin's: the framework answers it.
  EXPECT_EQ(rejected(client.call(cmd("Session_Dir"), {{"sessionId", kId}})), "command plugin:fs-sync|Session_Dir not found");
  EXPECT_FALSE(fs::exists(app.sessions()));
}

TEST(FsSyncBridge, AVaultBaseThatIsNotUtf8FailsWithTheSettingsText) {
  VaultApp app(fs::temp_directory_path() / "vault-\xff");
  auto client = app.connect();
  EXPECT_EQ(rejected(client.call(cmd("session_dir"), {{"sessionId", kId}})), "path contains invalid UTF-8");
  EXPECT_EQ(rejected(client.call(cmd("list_folders"))), "Path error: path contains invalid UTF-8");
  EXPECT_EQ(rejected(client.call(cmd("entity_dir"), {{"dirName", "x"}})), "path contains invalid UTF-8");
}

TEST(FsSyncBridge, TheBindingsNameTheEventAndTheCommands) {
  auto plugin = fs_sync_plugin::init_fs_sync_plugin();
  const auto api = plugin.commands.descriptor("fs-sync");
  ASSERT_EQ(api.events.size(), 1u);
  EXPECT_EQ(api.events[0].name, "plugin:fs-sync:audio-import-event");
  EXPECT_TRUE(plugin.commands.contains("session_dir"));
}

}  // namespace
