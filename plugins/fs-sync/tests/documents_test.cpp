// A session's content, markdown documents and JSON files through the bridge, on a temporary vault.
#include "fixture.hpp"

#include <algorithm>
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

namespace {

constexpr const char* kNote = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

json document(json frontmatter, std::string content) { return {{"frontmatter", std::move(frontmatter)}, {"content", std::move(content)}}; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FsSyncDocuments, DocumentBatchesWriteInsideTheVaultAndReadBack) {
  VaultApp app;
  auto client = app.connect();
  const auto session = std::string("sessions/") + kId;
  const json matter{{"id", kNote}, {"session_id", kId}, {"title", "Plan: Q3"}, {"position", 2}, {"tags", {"a", "b"}}};
  const json items = json::array({
      json::array({document(json::object(), "plain\r\ntext"), "humans/a.md"}),
      json::array({document(matter, "\nBody starts after an empty line\n"), session + "/" + kNote + ".md"}),
      json::array({document(json::object(), "up and down"), "humans/../prompts/b.md"}),
      json::array({document(json::object(), "deep"), (app.vault / "organizations" / "x" / "c.md").string()}),
      json::array({json::array({{{"k", "v"}}, "a document as [front matter, content]"}), "plugins/d.md"}),
  });
  EXPECT_EQ(resolved(client.call(cmd("write_document_batch"), {{"items", items}})), nullptr);
  EXPECT_EQ(read(app.vault / "humans" / "a.md"), "plain\r\ntext");  // no front matter: the content alone
  EXPECT_EQ(read(app.vault / "prompts" / "b.md"), "up and down");
  EXPECT_EQ(read(app.vault / "organizations" / "x" / "c.md"), "deep");  // both missing folders created
  EXPECT_EQ(read(app.vault / "plugins" / "d.md"), "---\nk: v\n---\n\na document as [front matter, content]");
  const auto note = read(app.vault / session / (std::string(kNote) + ".md"));
  EXPECT_TRUE(note.starts_with("---\n")) << note;
  EXPECT_TRUE(note.ends_with("---\n\n\nBody starts after an empty line\n")) << note;
  for (const auto& name : names_in(app.vault)) EXPECT_FALSE(name.starts_with(".tmp")) << name;

  // Each file is announced before it is written (its temporary too) and again after.
  std::vector<std::string> about_a;
  for (const auto& path : app.own_writes->recorded)
    if (path.starts_with("humans/")) about_a.push_back(path);
  ASSERT_EQ(about_a.size(), 3u);
  EXPECT_EQ(about_a[0], "humans/a.md");
  EXPECT_TRUE(about_a[1].starts_with("humans/.tmp")) << about_a[1];
  EXPECT_EQ(about_a[2], "humans/a.md");

  const auto back = resolved(client.call(cmd("read_document_batch"), {{"dirPath", session}}));
  EXPECT_EQ(back, json({{kNote, document(matter, "\nBody starts after an empty line\n")}}));

  // Writing again replaces the whole file; an empty batch writes nothing.
  EXPECT_EQ(resolved(client.call(cmd("write_document_batch"),
                                 {{"items", {json::array({document(json::object(), "new"), "humans/a.md"})}}})),
            nullptr);
  EXPECT_EQ(read(app.vault / "humans" / "a.md"), "new");
  const auto announced = app.own_writes->recorded.size();
  EXPECT_EQ(resolved(client.call(cmd("write_document_batch"), {{"items", json::array()}})), nullptr);
  EXPECT_EQ(app.own_writes->recorded.size(), announced);
}

TEST(FsSyncDocuments, ABatchWithAnyPathOutsideTheVaultWritesNothing) {
  VaultApp app;
  auto client = app.connect();
  fs::create_directories(app.dir.path() / "outside");
  fs::create_directory_symlink(app.dir.path() / "outside", app.vault / "out");
  const std::string outside = "Path error: path_outside_base";
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases{
      {"../x", outside},
      {"notes/../../x", outside},
      {"/etc/x.md", outside},
      {"out/x.md", outside},  // through a link that leads out of the vault
  };
  for (const auto& c : cases) {
    for (const std::string what : {"document", "json"}) {
      const json value = what == "document" ? document(json::object(), "x") : json::object();
      const json items = json::array({json::array({value, "humans/first.md"}),
                                      json::array({value, "humans/second.md"}), json::array({value, c.path})});
      const auto command = what == "document" ? "write_document_batch" : "write_json_batch";
      EXPECT_EQ(rejected(client.call(cmd(command), {{"items", items}})),
                "failed to resolve " + what + " path " + c.path + ": " + c.error);
    }
  }
  EXPECT_EQ(names_in(app.vault), std::vector<std::string>{"out"});
  EXPECT_TRUE(fs::is_empty(app.dir.path() / "outside"));
  EXPECT_TRUE(app.own_writes->recorded.empty());

  // A malformed item is the bridge's refusal.
  EXPECT_FALSE(rejected(client.call(cmd("write_document_batch"), {{"items", {json::array({"only one"})}}})).empty());
}

TEST(FsSyncDocuments, AnItemThatCannotBeWrittenLeavesTheEarlierFile) {
  // Refused before anything (the target), or when the temporary is announced: the earlier note stays.
  for (std::size_t refuse_from : {0u, 1u}) {
    VaultApp app;
    auto client = app.connect();
    write(app.vault / "humans" / "n.md", "earlier");
    app.own_writes->refuse_from = refuse_from;
    EXPECT_EQ(rejected(client.call(cmd("write_json_batch"), {{"items", {json::array({json::object(), "humans/n.md"})}}})),
              "failed to reserve own-write tracking capacity");
    EXPECT_EQ(read(app.vault / "humans" / "n.md"), "earlier");
    EXPECT_EQ(names_in(app.vault), (std::vector<std::string>{"humans", "n.md"}));
  }
  VaultApp app;
  auto client = app.connect();
  const auto note = app.vault / "humans" / "n.md";
  write(note, "earlier");
  const auto error = rejected(client.call(cmd("write_document_batch"),
                                          {{"items", {json::array({document(json::object(), "x"), "humans/n.md/x.md"})}}}));
  EXPECT_TRUE(error.starts_with("failed to create parent directory " + note.string() + " for " + (note / "x.md").string() + ": "))
      << error;
  EXPECT_EQ(read(note), "earlier");
}

TEST(FsSyncDocuments, JsonFilesArePrettyWithSortedKeysAndNoFinalLineFeed) {
  VaultApp app;
  auto client = app.connect();
  const std::vector<std::pair<json, std::string>> cases{
      {json::parse(R"({"b":1,"a":{"d":[3,1],"c":{},"é":"ü"},"":[]})"),
       "{\n  \"\": [],\n  \"a\": {\n    \"c\": {},\n    \"d\": [\n      3,\n      1\n    ],\n    \"é\": \"ü\"\n  },\n"
       "  \"b\": 1\n}"},
      {json::object(), "{}"},
      {json("text"), "\"text\""},
      {json(nullptr), "null"},
      {json(2.5), "2.5"},
  };
  json items = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    items.push_back(json::array({cases[i].first, "chats/g/" + std::to_string(i) + ".json"}));
  EXPECT_EQ(resolved(client.call(cmd("write_json_batch"), {{"items", items}})), nullptr);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(read(app.vault / "chats" / "g" / (std::to_string(i) + ".json")), cases[i].second) << i;
}

TEST(FsSyncDocuments, ReadDocumentBatchTakesOnlySessionNamedMarkdownInsideTheVault) {
  VaultApp app;
  auto client = app.connect();
  const auto dir = app.vault / "humans" / "docs";
  const std::string body = "---\ntitle: t\n---\nText";
  write(dir / (std::string(kNote) + ".md"), body);
  write(dir / "0f8fad5bd9cb469fa16570867728950e.md", "no front matter");
  write(dir / "plain-name.md", body);
  write(dir / (std::string(kId) + ".MD"), body);
  write(dir / (std::string(kId) + ".md.bak"), body);
  write(dir / "{0F8FAD5B-D9CB-469F-A165-70867728950E}.md", "---\nnever closed\n");
  write(dir / "sub" / (std::string(kId) + ".md"), body);
  fs::create_directories(dir / "6ba7b810-9dad-11d1-80b4-00c04fd430c8.md");
  fs::create_symlink("/etc/hosts", dir / "16fd2706-8baf-433b-82eb-8c7fada847da.md");
  const json answer = resolved(client.call(cmd("read_document_batch"), {{"dirPath", "humans/docs"}}));
  EXPECT_EQ(answer, json({{kNote, document({{"title", "t"}}, "Text")},
                          {"0f8fad5bd9cb469fa16570867728950e", document(json::object(), "no front matter")}}));

  EXPECT_EQ(resolved(client.call(cmd("read_document_batch"), {{"dirPath", "humans/missing/inside"}})), json::object());
  for (const std::string& outside : {std::string("/etc"), std::string(".."), app.dir.path().string()})
    EXPECT_EQ(rejected(client.call(cmd("read_document_batch"), {{"dirPath", outside}})), "Path error: path_outside_base")
        << outside;
}

TEST(FsSyncDocuments, DeserializeSplitsFrontMatterFromContent) {
  VaultApp app;
  auto client = app.connect();
  EXPECT_EQ(resolved(client.call(cmd("deserialize"), {{"input", "\n\n---\ntitle: x\n---\nBody"}})),
            document({{"title", "x"}}, "Body"));
  EXPECT_EQ(resolved(client.call(cmd("deserialize"), {{"input", "\xEF\xBB\xBF---\ntitle: x\n---\n"}})),
            document(json::object(), "\xEF\xBB\xBF---\ntitle: x\n---\n"));
  EXPECT_EQ(rejected(client.call(cmd("deserialize"), {{"input", "---\ntitle: x\n"}})), "missing closing delimiter");
}

TEST(FsSyncDocuments, ScanAndReadStaysInsideTheVaultAndEndsOnLinkCycles) {
  VaultApp app;
  auto client = app.connect();
  write(app.vault / "sessions" / kId / "n.md", "in a session");
  write(app.vault / "sessions" / "Work" / "w.md", "in a folder");
  write(app.vault / "sessions" / "Work" / "skip.txt", "not matched");
  fs::create_directory_symlink(app.vault / "sessions", app.vault / "sessions" / "Work" / "loop");
  fs::create_directory_symlink("/etc", app.vault / "sessions" / "etc");
  auto scan = [&](bool recursive) {
    return resolved(client.call(cmd("scan_and_read"), {{"scanDir", "sessions"}, {"filePatterns", {"*.md", "[bad"}},
                                                       {"recursive", recursive}, {"pathFilter", nullptr}}));
  };
  auto flat = scan(false);
  EXPECT_EQ(flat["files"], json({{std::string("sessions/") + kId + "/n.md", "in a session"}}));
  auto dirs = flat["dirs"].get<std::vector<std::string>>();
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"sessions/Work", "sessions/etc"}));
  auto deep = scan(true);
  EXPECT_EQ(deep["files"], json({{std::string("sessions/") + kId + "/n.md", "in a session"}, {"sessions/Work/w.md", "in a folder"}}));
  EXPECT_EQ(rejected(client.call(cmd("scan_and_read"), {{"scanDir", "../"}, {"filePatterns", {"*"}}, {"recursive", true}})),
            "Path error: path_outside_base");
}

}  // namespace
