// Moving sessions and creating, deleting and renaming folders, with what each logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <base/log.hpp>
#include <fs-sync-core/folders.hpp>
#include <fs-sync-core/layout.hpp>
#include <test-support/temp_dir.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class FolderOps : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  // The messages logged so far, each checked to be one info event under fs_sync_core.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : log_->events()) {
      if (event.target != kLogTarget) continue;
      EXPECT_EQ(event.level, base::log::Level::info);
      EXPECT_EQ(event.fields.size(), 1u);
      out.push_back(std::get<std::string>(event.fields.at(0).value));
    }
    return out;
  }
  std::string q(const fs::path& relative) const { return quoted_path(base_ / relative); }
  void session(const fs::path& relative, bool meta = true) const {
    fs::create_directories(base_ / relative);
    if (meta) tmp_.write_file(fs::path("sessions") / relative / "_meta.json", "{}");
  }
  static std::string text(const VaultResult<void>& r) { return r ? "ok" : r.error().to_string(); }

  test_support::TempDir tmp_;
  fs::path base_ = tmp_.path() / "sessions";
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

TEST_F(FolderOps, MoveSession) {
  session(kA, false);
  auto moved = move_session_folder(base_, kA, "", "Work");
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(json::to_text(*moved), std::string(R"({"sessionId":")") + kA + R"(","folderId":"Work"})");
  EXPECT_TRUE(fs::is_directory(base_ / "Work" / kA));
  moved = move_session_folder(base_, kA, "Work\\", "/");
  EXPECT_EQ(moved.error().to_string(), "Path error: folder_path_absolute_not_allowed");
  moved = move_session_folder(base_, kA, "Work\\", "");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->folder_id, "");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Moved session " + std::string(kA) + " from " + q(kA) + " to " + q(fs::path("Work") / kA),
                            "Moved session " + std::string(kA) + " from " + q(fs::path("Work") / kA) + " to " + q(kA)}));

  session(fs::path("Other") / kB);
  session(fs::path("Taken") / kA);
  const std::pair<VaultResult<MoveSessionResult>, const char*> failures[] = {
      {move_session_folder(base_, kA, "Work", "Work/"), "Path error: session_move_noop"},
      {move_session_folder(base_, kB, "", "Work"), "Path error: session_source_missing"},  // it lies in Other
      {move_session_folder(base_, kA, "", "Taken"), "Path error: session_target_exists"},
      {move_session_folder(base_, "not-a-uuid", "", "Work"), "Path error: session_id_invalid"},
      {move_session_folder(base_, kA, "../x", "Work"), "Path error: folder_path_traversal_not_allowed"},
  };
  for (const auto& [result, expected] : failures) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), expected);
  }
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(FolderOps, CreateFolder) {
  EXPECT_EQ(text(create_vault_folder(base_, "")), "ok");  // creates the missing base
  EXPECT_TRUE(fs::is_directory(base_));
  EXPECT_EQ(text(create_vault_folder(base_, "Work/Clients/")), "ok");
  EXPECT_TRUE(fs::is_directory(base_ / "Work" / "Clients"));
  EXPECT_EQ(text(create_vault_folder(base_, "Work")), "ok");  // exists: nothing logged
  tmp_.write_file("sessions/file", "x");
  EXPECT_EQ(text(create_vault_folder(base_, "file")), "ok");
  EXPECT_EQ(text(create_vault_folder(base_, "a//b")), "Path error: folder_path_empty_segment");
  EXPECT_EQ(messages(), (std::vector<std::string>{"Created folder: " + quoted_path(base_),
                                                  "Created folder: " + q("Work/Clients")}));
}

TEST_F(FolderOps, DeleteFolderRefusesFoldersHoldingSessions) {
  session(fs::path("Work") / "Clients" / kA);
  session(fs::path("Fresh") / "deep" / kB, false);  // just recorded: no _meta.json yet
  session(fs::path("Odd") / "not-an-id");           // _meta.json under a plain name
  session(fs::path("Own") / kA);
  const std::string refused = "Path error: Cannot delete folder containing sessions. Move or delete sessions first.";
  EXPECT_EQ(text(delete_vault_folder(base_, "Work")), refused);
  EXPECT_EQ(text(delete_vault_folder(base_, "Fresh")), refused);
  EXPECT_EQ(text(delete_vault_folder(base_, "Odd")), refused);
  EXPECT_EQ(text(delete_vault_folder(base_, std::string("Own/") + kA)), refused);  // a session by its path
  EXPECT_TRUE(fs::exists(base_ / "Fresh" / "deep" / kB));
  EXPECT_EQ(text(delete_vault_folder(base_, "")), "Path error: folder_delete_root_not_allowed");
  EXPECT_EQ(text(delete_vault_folder(base_, "Missing")), "ok");
  tmp_.write_file("sessions/a-file", "x");
  EXPECT_EQ(text(delete_vault_folder(base_, "a-file")), "Not a directory");

  fs::create_directories(base_ / "Empty" / "materials");
  tmp_.write_file("sessions/Empty/materials/m.pdf", "x");
  EXPECT_EQ(text(delete_vault_folder(base_, "Empty")), "ok");
  EXPECT_FALSE(fs::exists(base_ / "Empty"));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Deleted folder: " + q("Empty")}));
}

TEST_F(FolderOps, WalksNeverFollowLinks) {
  // Outside the vault: a directory full of sessions.
  tmp_.write_file(fs::path("outside") / kA / "_meta.json", "{}");
  fs::create_directories(base_ / "Linked" / "inner");
  fs::create_symlink(tmp_.path() / "outside", base_ / "Linked" / "out");
  fs::create_symlink(base_ / "Linked", base_ / "Linked" / "inner" / "cycle");
  auto holds = folder_contains_sessions(base_ / "Linked");
  ASSERT_TRUE(holds);
  EXPECT_FALSE(*holds);
  std::vector<FolderSessionUpdate> updates;
  collect_folder_session_updates(base_, "Linked", updates);
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(text(delete_vault_folder(base_, "Linked")), "ok");
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside" / kA / "_meta.json"));  // only the link went
}

TEST_F(FolderOps, RenameFolderAnswersTheSessionsItCarried) {
  session(fs::path("Work") / kB);
  session(fs::path("Work") / "Clients" / kA);
  session(fs::path("Work") / "Clients" / "7c9e6679-7425-40de-944b-e07fc1f90ae8", false);  // no _meta.json: no update
  auto renamed = rename_vault_folder(base_, "Work", "Archive/Work");
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(json::to_text(*renamed), std::string(R"({"updates":[{"sessionId":")") + kA +
                                         R"(","folderId":"Archive/Work/Clients"},{"sessionId":")" + kB +
                                         R"(","folderId":"Archive/Work"}]})");
  EXPECT_EQ(messages(), (std::vector<std::string>{"Renamed folder from " + q("Work") + " to " + q("Archive/Work")}));

  fs::create_directories(base_ / "Other");
  const std::pair<VaultResult<RenameFolderResult>, const char*> failures[] = {
      {rename_vault_folder(base_, "Archive", "Archive/Sub"), "Invalid argument"},
      {rename_vault_folder(base_, "", "X"), "Path error: folder_rename_root_not_allowed"},
      {rename_vault_folder(base_, "Archive", "/"), "Path error: folder_path_absolute_not_allowed"},
      {rename_vault_folder(base_, "Archive", "\\\\"), "Path error: folder_path_absolute_not_allowed"},
      {rename_vault_folder(base_, "Other", ""), "Path error: folder_rename_root_not_allowed"},
      {rename_vault_folder(base_, "Other", "Other/"), "Path error: folder_rename_noop"},
      {rename_vault_folder(base_, "Missing", "New"), "Path error: folder_source_missing"},
      {rename_vault_folder(base_, "Other", "Archive"), "Path error: folder_target_exists"},
  };
  for (const auto& [result, expected] : failures) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), expected);
  }
  EXPECT_FALSE(fs::exists(base_ / "Archive" / "Sub"));
}

}  // namespace
}  // namespace fs_sync_core
