// A whole session folder read for the editor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fs-sync-core/session_folder.hpp>
#include <test-support/temp_dir.hpp>
#include <tiptap/markdown_to_doc.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string note(const std::string& matter, const std::string& body = "Body\n") {
  return "---\nsession_id: " + std::string(kId) + "\n" + matter + "---\n" + body;
}

std::vector<SessionNoteData> by_id(std::vector<SessionNoteData> notes) {
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return notes;
}

TEST(ReadSessionFolder, TakesMetaTranscriptMemoAndNotes) {
  test_support::TempDir tmp;
  const auto dir = tmp.path() / kId;
  tmp.write_file(fs::path(kId) / "_meta.json", std::string(R"({"id":")") + kId + R"(","userId":"u","title":"Standup"})");
  tmp.write_file(fs::path(kId) / "transcript.json", R"({"transcripts":[{"id":"t","session_id":"s"}]})");
  tmp.write_file(fs::path(kId) / "_memo.md", note("", "\n  memo text \n\n"));
  tmp.write_file(fs::path(kId) / "a-int.md", note("id: a\nposition: 2\ntitle: '2024'\ntemplate_id: tpl\n", "\n\nHello *there*\n\n"));
  tmp.write_file(fs::path(kId) / "b-neg.md", note("id: b\nposition: -1\ntitle: 2024\n"));
  tmp.write_file(fs::path(kId) / "c-str.md", note("id: c\nposition: '2'\n"));
  tmp.write_file(fs::path(kId) / "d-frac.md", note("id: d\nposition: 2.5\n"));
  tmp.write_file(fs::path(kId) / "e-whole.md", note("id: e\nposition: 2.0\n", "   \n"));
  tmp.write_file(fs::path(kId) / "f-big.md", note("id: f\nposition: 9223372036854775808\n"));
  // Left out:
  tmp.write_file(fs::path(kId) / "no-id.md", note(""));
  tmp.write_file(fs::path(kId) / "empty-id.md", note("id: ''\n"));
  tmp.write_file(fs::path(kId) / "numeric-id.md", note("id: 5\n"));
  tmp.write_file(fs::path(kId) / "other.md", "---\nid: o\nsession_id: 7c9e6679-7425-40de-944b-e07fc1f90ae7\n---\n");
  tmp.write_file(fs::path(kId) / "no-session.md", "---\nid: x\n---\n");
  tmp.write_file(fs::path(kId) / "plain.md", "# no front matter\n");
  tmp.write_file(fs::path(kId) / "unclosed.md", "---\nid: u\nsession_id: " + std::string(kId) + "\n");
  tmp.write_file(fs::path(kId) / "bad-yaml.md", note("id: [\n"));
  tmp.write_file(fs::path(kId) / "NOTE.MD", note("id: upper\n"));
  tmp.write_file(fs::path(kId) / "_MEMO.md", note("", "not the memo\n"));  // a note without id, not the memo
  tmp.write_file(fs::path(kId) / "_META.json", std::string(R"({"id":")") + kId + R"(","userId":"u","title":"Wrong"})");
  tmp.write_file(fs::path(kId) / "attachments" / "inside.md", note("id: sub\n"));
  tmp.write_file(fs::path(kId) / "latin1.md", note("id: l\n", "caf\xe9\n"));
  tmp.write_file(fs::path(kId) / "huge.md", note("id: h\n", std::string(16 * 1024 * 1024, 'x')));
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.md");

  const auto content = read_session_folder(kId, dir);
  EXPECT_EQ(content.session_id, kId);
  ASSERT_TRUE(content.meta);
  EXPECT_EQ(content.meta->title, "Standup");
  ASSERT_TRUE(content.transcript);
  EXPECT_EQ(content.transcript->transcripts.size(), 1u);
  EXPECT_EQ(content.raw_memo_markdown, "memo text");  // trimmed
  ASSERT_TRUE(content.raw_memo_tiptap_json);
  EXPECT_EQ((*content.raw_memo_tiptap_json)["type"], "doc");

  const auto notes = by_id(content.notes);
  std::vector<std::string> ids;
  for (const auto& n : notes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  const std::optional<std::int64_t> none;
  const std::optional<std::int64_t> positions[] = {2, -1, none, none, none, none};
  for (std::size_t i = 0; i < notes.size() && i < 6; ++i) EXPECT_EQ(notes[i].position, positions[i]) << notes[i].id;
  EXPECT_EQ(notes[0].title, "2024");
  EXPECT_EQ(notes[0].template_id, "tpl");
  EXPECT_EQ(notes[0].markdown, "Hello *there*");
  EXPECT_EQ(notes[0].tiptap_json, *tiptap::markdown_to_editor_doc("\n\nHello *there*\n\n"));
  EXPECT_EQ(notes[0].session_id, kId);
  EXPECT_EQ(notes[1].title, std::nullopt);  // a bare number is no title
  EXPECT_EQ(notes[4].markdown, std::nullopt);  // a blank body
}

TEST(ReadSessionFolder, WhatCannotBeReadIsLeftOut) {
  test_support::TempDir tmp;
  const auto missing = read_session_folder(kId, tmp.path() / "missing");
  const SessionContentData only_id{kId, {}, {}, {}, {}, {}};
  EXPECT_EQ(missing, only_id);

  tmp.write_file("s/_meta.json", R"({"id":"s"})");  // no userId
  tmp.write_file("s/transcript.json", R"({"transcripts":[{"id":"t"}]})");
  tmp.write_file("s/_memo.md", note("", "  \n"));
  tmp.write_file("s/n.md", note("id: n\n"));
  const auto content = read_session_folder(kId, tmp.path() / "s");
  EXPECT_FALSE(content.transcript);
  EXPECT_TRUE(content.raw_memo_tiptap_json);  // a blank memo still has its document
  EXPECT_FALSE(content.raw_memo_markdown);
  ASSERT_EQ(content.notes.size(), 1u);

  // A memo of another session is not taken.
  tmp.write_file("t/_memo.md", "---\nsession_id: other\n---\nmemo\n");
  EXPECT_FALSE(read_session_folder(kId, tmp.path() / "t").raw_memo_tiptap_json);
}

TEST(ReadSessionFolder, LinksAreFollowedOnlyInsideTheRoot) {
  test_support::TempDir tmp;
  tmp.write_file("sessions/elsewhere/note.md", note("id: linked\n"));
  tmp.write_file("outside/note.md", note("id: outside\n"));
  const auto dir = tmp.path() / "sessions" / kId;
  fs::create_directories(dir);
  fs::create_symlink(tmp.path() / "sessions" / "elsewhere" / "note.md", dir / "linked.md");
  fs::create_symlink(tmp.path() / "outside" / "note.md", dir / "leak.md");
  fs::create_symlink(tmp.path() / "nothing.md", dir / "dangling.md");
  auto opened = open_session_dir(tmp.path() / "sessions", kId);
  ASSERT_TRUE(opened);
  const auto content = read_session_folder(kId, *opened);
  ASSERT_EQ(content.notes.size(), 1u);
  EXPECT_EQ(content.notes[0].id, "linked");
  EXPECT_TRUE(read_session_folder(kId, dir).notes.empty()) << "the folder as its own root: the link leads out of it";
}

}  // namespace
}  // namespace fs_sync_core
