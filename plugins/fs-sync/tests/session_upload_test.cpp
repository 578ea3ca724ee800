// The "session-file" upload kind: where a browser's file lands in the session's folder, and what a
// refused or unfinished upload leaves.
#include "fixture.hpp"

#include <fs-sync-plugin/upload.hpp>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct SessionUpload : ::testing::Test {
  VaultApp app;
  fs::path imports = app.sessions() / kId / "imports";

  auto open(std::map<std::string, std::string, std::less<>> params) {
    return fs_sync_plugin::open_session_upload(app.app->handle(), host::UploadRequest{"main", std::move(params), 10});
  }
  // Sends `text` in two pieces and finishes; the answer's JSON.
  json upload(const std::string& name, const std::string& text) {
    auto sink = open({{"sessionId", kId}, {"name", name}});
    EXPECT_TRUE(sink) << (sink ? "" : sink.error().message);
    if (!sink) return nullptr;
    EXPECT_TRUE((*sink)->write(text.substr(0, 3)));
    EXPECT_TRUE((*sink)->write(text.substr(3)));
    auto answer = (*sink)->finish();
    EXPECT_TRUE(answer);
    return answer ? json::parse(*answer) : json(nullptr);
  }
};

TEST_F(SessionUpload, TheFileLandsInTheSessionsImportsUnderItsNameNumberedWhenTaken) {
  EXPECT_EQ(upload("talk.wav", "first file"), (json{{"path", (imports / "talk.wav").string()}, {"name", "talk.wav"}}));
  EXPECT_EQ(upload("talk.wav", "second file")["name"], "talk 1.wav");
  // Only the last component of a name counts.
  EXPECT_EQ(upload("../../../outside/notes.srt", "subtitles")["path"], (imports / "notes.srt").string());
  EXPECT_EQ(names_in(imports), (std::vector<std::string>{"notes.srt", "talk 1.wav", "talk.wav"}));
  EXPECT_EQ(text_of(imports / "talk.wav"), "first file");
  EXPECT_EQ(text_of(imports / "talk 1.wav"), "second file");
}

TEST_F(SessionUpload, RefusalsAndAnUnfinishedUploadLeaveNothing) {
  struct Case {
    std::map<std::string, std::string, std::less<>> params;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"name", "a.wav"}}, "The upload names no session or no file."},
      {{{"sessionId", kId}}, "The upload names no session or no file."},
      {{{"sessionId", kId}, {"name", ".."}}, "“..” cannot be used as a file name."},
      {{{"sessionId", kId}, {"name", "a/.."}}, "“a/..” cannot be used as a file name."},
      {{{"sessionId", "../escape"}, {"name", "a.wav"}},
       "The file could not be stored with this session: Path error: session_id_invalid."},
  };
  for (const auto& c : cases) {
    auto sink = open(c.params);
    ASSERT_FALSE(sink) << c.message;
    EXPECT_EQ(sink.error().status, 400u);
    EXPECT_EQ(sink.error().message, c.message);
  }
  {
    auto sink = open({{"sessionId", kId}, {"name", "cut.wav"}});
    ASSERT_TRUE(sink);
    ASSERT_TRUE((*sink)->write("half of it"));
    EXPECT_EQ(names_in(imports).size(), 1u);  // its temporary file
  }
  EXPECT_TRUE(fs::is_empty(imports));
}

TEST_F(SessionUpload, AnImportsFolderLinkedOutOfTheVaultIsRefused) {
  const fs::path outside = app.dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(imports.parent_path());
  fs::create_directory_symlink(outside, imports);
  auto sink = open({{"sessionId", kId}, {"name", "a.wav"}});
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().message, "The file could not be stored with this session: Path error: path_outside_base.");
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
