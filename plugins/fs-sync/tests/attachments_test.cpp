// Session attachments and folder materials through the bridge; links out of the vault.
#include "fixture.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";


TEST(FsSyncAttachments, SavedListedReadServedAndRemoved) {
  VaultApp app;
  auto client = app.connect();
  const auto dir = app.sessions() / "Work" / kId / "attachments";
  fs::create_directories(dir.parent_path());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto saved = resolved(client.call(cmd("attachment_save"), {{"sessionId", kId}, {"data", {i, 255}}, {"filename", "../x/photo.png"}}));
    ASSERT_TRUE(saved.is_object()) << saved.dump();
    ids.push_back(saved["attachmentId"]);
    EXPECT_EQ(saved["path"], (dir / ids.back()).string());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"photo.png", "photo 1.png", "photo 2.png"}));
  EXPECT_EQ(resolved(client.call(cmd("attachment_read"), {{"sessionId", kId}, {"attachmentId", "photo 1.png"}})), json({1, 255}));
  EXPECT_EQ(app.asset_status((dir / "photo 2.png").string()), 200u);

  // A link to a file outside the vault is neither listed, read nor served.
  fs::create_symlink("/etc/hosts", dir / "hosts.txt");
  const auto listed = resolved(client.call(cmd("attachment_list"), {{"sessionId", kId}}));
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  for (const auto& info : listed) {
    EXPECT_EQ(info["extension"], "png");
    EXPECT_EQ(info["modifiedAt"].get<std::string>().back(), 'Z');
  }
  EXPECT_FALSE(rejected(client.call(cmd("attachment_read"), {{"sessionId", kId}, {"attachmentId", "hosts.txt"}})).empty());
  EXPECT_EQ(app.asset_status("/etc/hosts"), 404u);

  EXPECT_EQ(resolved(client.call(cmd("attachment_remove"), {{"sessionId", kId}, {"attachmentId", "photo.png"}})), nullptr);
  EXPECT_FALSE(fs::exists(dir / "photo.png"));
  EXPECT_EQ(rejected(client.call(cmd("attachment_save"), {{"sessionId", kId}, {"data", {1}}, {"filename", "a/.."}})),
            "Invalid filename");
  EXPECT_EQ(rejected(client.call(cmd("attachment_list"), {{"sessionId", "nope"}})), "Path error: session_id_invalid");
}

TEST(FsSyncAttachments, FolderMaterials) {
  VaultApp app;
  auto client = app.connect();
  const auto saved = resolved(client.call(cmd("folder_attachment_save"), {{"folderPath", "Work"}, {"data", {7}}, {"filename", "plan.pdf"}}));
  EXPECT_EQ(saved["path"], (app.sessions() / "Work" / "materials" / "plan.pdf").string());
  EXPECT_EQ(resolved(client.call(cmd("folder_attachment_list"), {{"folderPath", "Work"}})).size(), 1u);
  EXPECT_EQ(resolved(client.call(cmd("folder_attachment_read"), {{"folderPath", "Work"}, {"attachmentId", "plan.pdf"}})), json({7}));
  EXPECT_EQ(app.asset_status(saved["path"]), 404u) << "materials are not put in the asset scope";
  EXPECT_EQ(resolved(client.call(cmd("folder_attachment_remove"), {{"folderPath", "Work"}, {"attachmentId", "plan.pdf"}})), nullptr);
  EXPECT_EQ(rejected(client.call(cmd("folder_attachment_list"), {{"folderPath", ""}})), "Path error: folder_materials_root_not_allowed");
  EXPECT_EQ(rejected(client.call(cmd("folder_attachment_list"), {{"folderPath", "../x"}})), "Path error: folder_path_traversal_not_allowed");
}

}  // namespace
