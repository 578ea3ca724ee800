// A session's content, markdown documents and JSON files through the bridge, on a temporary vault.
#include "fixture.hpp"

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(FsSyncDocuments, LoadSessionContentAnswersTheWholeFolderInOneRecord) {
  VaultApp app;
  auto client = app.connect();
  const json empty{{"sessionId", kId}, {"meta", nullptr}, {"rawMemoTiptapJson", nullptr},
                   {"rawMemoMarkdown", nullptr}, {"transcript", nullptr}, {"notes", json::array()}};
  EXPECT_EQ(resolved(client.call(cmd("load_session_content"), {{"sessionId", kId}})), empty);
  EXPECT_FALSE(fs::exists(app.sessions())) << "nothing is created";

  const auto dir = app.sessions() / "Work" / kId;
  write(dir / "_meta.json", std::string(R"({"id":")") + kId + R"(","userId":"u","title":"Standup"})");
  write(dir / "_memo.md", std::string("---\nsession_id: ") + kId + "\n---\n\n memo \n");
  write(dir / "n.md", std::string("---\nid: n1\nsession_id: ") + kId + "\nposition: -3\n---\nHello\n");
  write(dir / "audio.mp3", "not read");
  auto content = resolved(client.call(cmd("load_session_content"), {{"sessionId", kId}}));
  EXPECT_EQ(content["meta"]["title"], "Standup");
  EXPECT_EQ(content["rawMemoMarkdown"], "memo");
  EXPECT_EQ(content["rawMemoTiptapJson"]["type"], "doc");
  ASSERT_EQ(content["notes"].size(), 1u);
  EXPECT_EQ(content["notes"][0]["id"], "n1");
  EXPECT_EQ(content["notes"][0]["position"], -3);
  EXPECT_EQ(content["notes"][0]["markdown"], "Hello");

  EXPECT_EQ(rejected(client.call(cmd("load_session_content"), {{"sessionId", "x"}})), "Path error: session_id_invalid");
}

}  // namespace
