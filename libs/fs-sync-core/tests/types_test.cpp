// The JSON the front end receives: every member present, declared order, null for absence.
#include <gtest/gtest.h>

#include <fs-sync-core/types.hpp>

namespace fs_sync_core {
namespace {

TEST(VaultRecords, WrittenWithEveryMember) {
  ListFoldersResult folders;
  folders.folders["Work"] = {"Work", std::nullopt};
  folders.folders["Work/Clients"] = {"Clients", "Work"};
  folders.session_folder_map["a"] = "";
  folders.session_folder_map["b"] = "Work/Clients";
  EXPECT_EQ(json::to_text(folders),
            R"({"folders":{"Work":{"name":"Work","parent_folder_id":null},"Work/Clients":{"name":"Clients","parent_folder_id":"Work"}},)"
            R"("session_folder_map":{"a":"","b":"Work/Clients"}})");
  EXPECT_EQ(json::to_text(MoveSessionResult{"s", ""}), R"({"sessionId":"s","folderId":""})");
  EXPECT_EQ(json::to_text(RenameFolderResult{{{"a", "B/C"}, {"b", "B/C/x"}}}),
            R"({"updates":[{"sessionId":"a","folderId":"B/C"},{"sessionId":"b","folderId":"B/C/x"}]})");
  EXPECT_EQ(json::to_text(ScanResult{{{"sessions/a.md", "x"}}, {"sessions/Work"}}),
            R"({"files":{"sessions/a.md":"x"},"dirs":["sessions/Work"]})");
  EXPECT_EQ(json::to_text(AttachmentInfo{"archive.tar.gz", "/v/archive.tar.gz", "gz", "2025-01-31T09:05:07.123Z"}),
            R"({"attachmentId":"archive.tar.gz","path":"/v/archive.tar.gz","extension":"gz","modifiedAt":"2025-01-31T09:05:07.123Z"})");
  EXPECT_EQ(json::to_text(AttachmentSaveResult{"/v/a 1.png", "a 1.png"}), R"({"path":"/v/a 1.png","attachmentId":"a 1.png"})");

  SessionContentData content;
  content.session_id = "s";
  content.notes.push_back({"n", "s", std::nullopt, std::nullopt, std::nullopt, {{"type", "doc"}}, std::nullopt});
  EXPECT_EQ(json::to_text(content),
            R"({"sessionId":"s","meta":null,"rawMemoTiptapJson":null,"rawMemoMarkdown":null,"transcript":null,)"
            R"("notes":[{"id":"n","sessionId":"s","templateId":null,"position":null,"title":null,"tiptapJson":{"type":"doc"},"markdown":null}]})");
  content.meta = SessionMetaData{"s", "u", {}, {}, {}, {}, {}, {}};
  content.transcript = fs_format::TranscriptJson{};
  content.notes[0].position = -1;
  EXPECT_EQ(json::to_text(content),
            R"({"sessionId":"s","meta":{"id":"s","userId":"u","createdAt":null,"title":null,"event":null,"eventId":null,"participants":[],"tags":[]},)"
            R"("rawMemoTiptapJson":null,"rawMemoMarkdown":null,"transcript":{"transcripts":[]},)"
            R"("notes":[{"id":"n","sessionId":"s","templateId":null,"position":-1,"title":null,"tiptapJson":{"type":"doc"},"markdown":null}]})");
}

}  // namespace
}  // namespace fs_sync_core
