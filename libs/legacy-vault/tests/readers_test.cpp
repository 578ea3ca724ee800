// The readers of each kind of legacy file, through read_legacy_vault, on small files in a temp library.
#include <gtest/gtest.h>

#include <string>

#include <test-support/temp_dir.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

class LegacyReaders : public ::testing::Test {
 protected:
  std::expected<LegacySourceRows, std::string> read(LegacySourceKind kind, const std::string& source_path,
                                                    std::string_view text) {
    const auto path = library.write_file(source_path, text);
    return read_legacy_vault(library.path(), LegacySource{path, source_path, kind}, text, legacy_source_sha256(text));
  }
  template <class Row>
  static const Row& row(const LegacySourceRows& rows, std::size_t i) {
    return std::get<Row>(rows.rows.at(i));
  }
  test_support::TempDir library;
};

TEST(LegacyConversions, IntegersRoundHalfAwayAndSaturate) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2.5", 3},  {"-2.5", -3}, {"1e300", INT64_MAX}, {"-1e300", INT64_MIN}, {"18446744073709551615", INT64_MAX},
      {"\"7\"", std::nullopt}, {"-7", -7},
  };
  for (const auto& [text, expected] : cases) {
    auto value = nlohmann::json::parse(text);
    EXPECT_EQ(legacy_integer_value(&value), expected) << text;
  }
}

TEST(LegacyConversions, JsonTextKeepsJsonStringsAndCompactsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("{ \"a\" : 1 }")", "{ \"a\" : 1 }"},
      {R"("hello")", "\"hello\""},
      {R"({"b":[1, 2],"a":null})", R"({"a":null,"b":[1,2]})"},
  };
  for (const auto& [value_text, expected] : cases) {
    auto value = nlohmann::json::parse(value_text);
    EXPECT_EQ(legacy_json_text(&value, "{}"), expected) << value_text;
  }
  EXPECT_EQ(legacy_json_text(nullptr, "[]"), "[]");
}

TEST(LegacyConversions, FileStemIds) {
  EXPECT_EQ(legacy_file_stem_id("/r/humans/a.b.md").value(), "a.b");
  EXPECT_EQ(legacy_file_stem_id("/r/humans/.md").value(), ".md");
  EXPECT_EQ(legacy_file_stem_id("/r/humans/Ann").value(), "Ann");
  EXPECT_EQ(legacy_file_stem_id("/r/humans/\xff.md").error(), "source filename has no valid id");
}

TEST(LegacyIdentity, RelativePathsAndSessionLocations) {
  EXPECT_EQ(legacy_relative_source_path("/lib", "/lib//sessions/./Work/abc/transcript.json"),
            "sessions/Work/abc/transcript.json");
  EXPECT_EQ(legacy_relative_source_path("/lib", "/lib"), "");
  EXPECT_EQ(legacy_relative_source_path("/lib", "/library/x.md"), "//library/x.md");
  EXPECT_EQ(legacy_relative_source_path("/lib", "/lib/sessions/\xff.md"), "sessions/\xEF\xBF\xBD.md");
  EXPECT_EQ(legacy_source_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto nested = legacy_session_location("/R", "/R/sessions/Work/2024/abc/_summary.md");
  EXPECT_EQ(nested->session_id, "abc");
  EXPECT_EQ(nested->folder_path, "Work/2024");
  EXPECT_EQ(legacy_session_location("/R", "/R/sessions/abc/notes/x.md")->session_id, "notes");
  EXPECT_EQ(legacy_session_location("/R", "/R/sessions/_meta.json").error(), "invalid session source path");
  EXPECT_EQ(legacy_session_location("/R", "/R/Sessions/abc/_meta.json").error(), "invalid session source path");
  EXPECT_EQ(legacy_session_location("/R", "/other/sessions/abc/_meta.json").error(),
            "session source is outside the vault");
}

TEST_F(LegacyReaders, TextKindsMustBeUtf8AttachmentsNeedNot) {
  auto bad = read(LegacySourceKind::tasks, "tasks.json", "{\"a\xff\":1}");
  EXPECT_EQ(bad.error(), "source is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
  auto attachment = read(LegacySourceKind::attachment, "sessions/abc/attachments/photo.JPG", "\xff\xfe");
  const auto& file = row<SessionAttachment>(*attachment, 0);
  EXPECT_EQ(file.session_id, "abc");
  EXPECT_EQ(file.content_type, "image/jpeg");
  EXPECT_EQ(file.size_bytes, 2);
  EXPECT_EQ(file.id, legacy_text_sha256("abc:attachment:sessions/abc/attachments/photo.JPG"));
}

TEST_F(LegacyReaders, SettingsAreKeptVerbatimUnderTheirOneId) {
  auto rows = read(LegacySourceKind::settings, "settings.json", "[1,  2]");
  EXPECT_EQ(row<AppSetting>(*rows, 0), (AppSetting{"legacy_settings_document", "[1,  2]"}));
  EXPECT_FALSE(read(LegacySourceKind::settings, "settings.json", "").has_value());
  EXPECT_EQ(read(LegacySourceKind::template_, "templates.json", "[]").error(), "JSON root is not an object");
}

TEST(LegacyAttachments, PathsAndContentTypes) {
  const std::pair<const char*, const char*> types[] = {
      {"report.PDF", "application/pdf"}, {".png", "application/octet-stream"},
      {"Makefile", "application/octet-stream"}, {"notes.tar.gz", "application/octet-stream"},
      {"clip.webm", "audio/webm"}, {"a.", "application/octet-stream"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(legacy_attachment_content_type(name), type) << name;

  const auto sha = legacy_source_sha256("");
  auto attach = [&](const char* source_path) {
    return read_legacy_attachment("/R", LegacySource{std::filesystem::path("/R") / source_path, source_path,
                                                     LegacySourceKind::attachment},
                                  "", sha);
  };
  EXPECT_EQ(std::get<SessionAttachment>(attach("sessions/A/attachments/B/attachments/y.png")->rows[0]).session_id, "A");
  EXPECT_EQ(attach("sessions/attachments/x.png").error(), "attachment path has no session directory");
  EXPECT_EQ(attach("sessions/s/Attachments/x.png").error(), "attachment path has no attachments directory");
}

TEST_F(LegacyReaders, TasksAndDailyNotes) {
  auto tasks = read(LegacySourceKind::tasks, "tasks.json", R"({
    "k0": 5,
    "k1": {"task_id": "", "text": "a", "source_type": "session", "source_id": "s1", "body": {"type": "doc"},
           "source_order": "x", "order": 1.5},
    "k2": {"task_id": "t2", "status": "", "text_preview": "", "text": "t", "body": "[1, 2]", "source_type": "Session",
           "source_id": "s1"},
    "k3": {"body": null, "text_preview": 3, "text": "t"},
    "k4": 6})");
  EXPECT_EQ(tasks->skipped_entries, 2u);
  EXPECT_EQ(tasks->issues, "task k0 is not an object; task k4 is not an object");
  const auto& k1 = row<ActionItem>(*tasks, 0);
  EXPECT_EQ(k1.id, "k1");
  EXPECT_EQ(k1.session_id, "s1");
  EXPECT_EQ(k1.body_json, R"({"type":"doc"})");
  EXPECT_EQ(k1.source_order, 2);
  EXPECT_EQ(k1.status, "todo");
  const auto& k2 = row<ActionItem>(*tasks, 1);
  EXPECT_EQ(k2.id, "t2");
  EXPECT_EQ(k2.session_id, "");
  EXPECT_EQ(k2.status, "");
  EXPECT_EQ(k2.text, "");
  EXPECT_EQ(k2.body_json, "[1, 2]");
  const auto& k3 = row<ActionItem>(*tasks, 2);
  EXPECT_EQ(k3.body_json, "null");
  EXPECT_EQ(k3.text, "t");
  EXPECT_EQ(k3.source_order, 0);

  auto notes = read(LegacySourceKind::daily_notes, "daily_notes.json",
                    R"({"2024-01-02": {"id": "other", "content": "x", "date": "2024-01-02"}})");
  EXPECT_EQ(row<DailyNote>(*notes, 0), (DailyNote{"2024-01-02", "", "2024-01-02", "prosemirror_json", "x"}));
  EXPECT_EQ(read(LegacySourceKind::daily_notes, "daily_notes.json", "[]").error(), "JSON root is not an object");
}

TEST_F(LegacyReaders, CalendarsEventsAndTemplates) {
  auto calendars = read(LegacySourceKind::calendar, "calendars.json",
                        R"({"c1": {"name": "Work", "enabled": true, "color": 5}, "c2": 5, "c3": {"color": ""}})");
  EXPECT_EQ(row<Calendar>(*calendars, 0), (Calendar{"c1", "", "Work", true, "", "", "#888", ""}));
  EXPECT_EQ(row<Calendar>(*calendars, 1).color, "#888");
  EXPECT_EQ(row<Calendar>(*calendars, 2).color, "");
  EXPECT_FALSE(read(LegacySourceKind::calendar, "calendars.json", "[]").has_value());

  auto events = read(LegacySourceKind::event, "events.json",
                     R"({"e1": 1, "e2": {"participants": [{"b": 1, "a": 2}], "is_all_day": "true"},
                         "e3": {"participants": null}, "e4": {"participants": "x"}})");
  EXPECT_EQ(row<Event>(*events, 0), Event{.id = "e1"});
  EXPECT_EQ(row<Event>(*events, 1).participants_json, R"([{"a":2,"b":1}])");
  EXPECT_FALSE(row<Event>(*events, 1).is_all_day);
  EXPECT_EQ(row<Event>(*events, 2).participants_json, std::nullopt);
  EXPECT_EQ(row<Event>(*events, 3).participants_json, "\"x\"");

  auto templates = read(LegacySourceKind::template_, "templates.json", R"({
    "b": {"pin_order": 2.0, "targets": "[\"x\", \" y \", 3, \"\"]", "sections": "Agenda"},
    "a": {"pin_order": -1, "targets": 12, "category": "",
          "sections": [{"title": " Goals ", "description": " d "}, {"description": "no title"}, 7, "[1]"]},
    "c": {"pin_order": 18446744073709551615, "targets": "sales", "sections": [{"title": "T", "description": 5}]}})");
  const auto& a = row<Template>(*templates, 0);
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.pin_order, -1);
  EXPECT_EQ(a.category, "");
  EXPECT_EQ(a.targets_json, std::nullopt);
  EXPECT_EQ(a.sections_json, R"([{"description":"d","title":"Goals"},{"description":"","title":"[1]"}])");
  const auto& b = row<Template>(*templates, 1);
  EXPECT_EQ(b.pin_order, std::nullopt);
  EXPECT_EQ(b.targets_json, R"(["x","y"])");
  EXPECT_EQ(b.sections_json, R"([{"description":"","title":"Agenda"}])");
  const auto& c = row<Template>(*templates, 2);
  EXPECT_EQ(c.pin_order, std::nullopt);
  EXPECT_EQ(c.targets_json, R"(["sales"])");
  EXPECT_EQ(c.sections_json, R"([{"description":"","title":"T"}])");
}

TEST_F(LegacyReaders, PeopleAndOrganizations) {
  auto person = read(LegacySourceKind::human, "humans/Ann Lee.md",
                     "---\nemails: [' first ', '', 7, second]\nemail: x@y\npinned: 'yes'\npin_order: 2.5\n"
                     "org_id: o1\n---\n\n  Memo text  \n");
  const auto& ann = row<Human>(*person, 0);
  EXPECT_EQ(ann.id, "Ann Lee");
  EXPECT_EQ(ann.email, "first,second");
  EXPECT_FALSE(ann.pinned);
  EXPECT_EQ(ann.pin_order, 3);
  EXPECT_EQ(ann.organization_id, "o1");
  EXPECT_EQ(ann.memo, "Memo text");

  auto plain = read(LegacySourceKind::human, "humans/.md", "\n just a memo \n");
  EXPECT_EQ(row<Human>(*plain, 0), (Human{.id = ".md", .memo = "just a memo"}));
  auto empty_list = read(LegacySourceKind::human, "humans/B.md", "---\nemails: []\nemail: b@c\n---\n");
  EXPECT_EQ(row<Human>(*empty_list, 0).email, "");
  auto string_list = read(LegacySourceKind::human, "humans/C.md", "---\nemails: c@d\nemail: b@c\n---\n");
  EXPECT_EQ(row<Human>(*string_list, 0).email, "b@c");

  auto org = read(LegacySourceKind::organization, "organizations/Acme.md",
                  "---\nname: Acme\npinned: true\nphone: '1'\n---\nAbout");
  EXPECT_EQ(row<Organization>(*org, 0), (Organization{"Acme", "", "Acme", "About", true, std::nullopt, ""}));
  EXPECT_EQ(read(LegacySourceKind::organization, "organizations/X.md", "---\n- a\n---\n").error().rfind(
                "failed to parse YAML frontmatter: ", 0),
            0u);
}

// A title or a name keeps its first 500 code points, a note's text its first 16 MiB (cut before a code
// point that would straddle the bound); texts at their bound and JSON texts stay whole.
TEST_F(LegacyReaders, LongTextsAreCutToTheirBoundsAsIssues) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const auto line = repeat("\xC3\xA9", kLegacyLineCharacters);                    // 500 "é", 1000 bytes
  const auto facts = std::string(kLegacyNoteBytes - 1, 'x') + "\xF0\x9F\x98\x80";  // an emoji across the bound
  auto meta = read(LegacySourceKind::session_meta, "sessions/abc/_meta.json",
                   R"({"title": ")" + line + R"(tail", "key_facts": {"content": ")" + facts + R"("},
                       "tags": ["short", ")" + repeat("t", kLegacyLineCharacters + 1) + R"("]})");
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(row<Session>(*meta, 0).title, line);
  EXPECT_EQ(row<SessionDocument>(*meta, 1).body, std::string(kLegacyNoteBytes - 1, 'x'));
  EXPECT_EQ(row<Tag>(*meta, 4).name, repeat("t", kLegacyLineCharacters));
  EXPECT_EQ(meta->issues,
            "tag 1 cut to its first 500 characters; sessions row abc: title cut to its first 500 characters; "
            "session_documents row abc:key_facts: body cut to its first 16 MiB");
  EXPECT_EQ(meta->skipped_entries, 0u);

  auto at_bound = read(LegacySourceKind::session_meta, "sessions/abd/_meta.json", R"({"title": ")" + line + R"("})");
  EXPECT_EQ(row<Session>(*at_bound, 0).title, line);
  EXPECT_EQ(at_bound->issues, "");

  const auto long_name = repeat("N", kLegacyLineCharacters + 7);
  auto person = read(LegacySourceKind::human, "humans/p.md", "---\nname: " + long_name + "\n---\nMemo");
  EXPECT_EQ(row<Human>(*person, 0).name, repeat("N", kLegacyLineCharacters));
  EXPECT_EQ(person->issues, "humans row p: name cut to its first 500 characters");

  // A daily note's body is a JSON document: a cut would break it.
  const auto text = repeat("d", kLegacyLineCharacters * 4);
  auto notes = read(LegacySourceKind::daily_notes, "daily_notes.json",
                    R"({"n1": {"content": "{\"text\":\")" + text + R"(\"}"}})");
  EXPECT_EQ(row<DailyNote>(*notes, 0).body, R"({"text":")" + text + R"("})");
  EXPECT_EQ(notes->issues, "");
}

TEST_F(LegacyReaders, Chats) {
  auto chat = read(LegacySourceKind::chat, "chats/abc/messages.json", R"({
    "chat_group": {"id": 5, "title": "T"},
    "messages": [{"content": "hi", "metadata": "{\"k\": 1}", "chat_group_id": "", "status": ""}, 1,
                 {"id": "m2", "metadata": {"b": 1, "a": 2}}]})");
  EXPECT_EQ(row<ChatGroup>(*chat, 0), (ChatGroup{"abc", "", "T", ""}));
  const auto& first = row<ChatMessage>(*chat, 1);
  EXPECT_EQ(first.id, legacy_text_sha256("abc:message:0"));
  EXPECT_EQ(first.chat_group_id, "abc");
  EXPECT_EQ(first.metadata_json, "{\"k\": 1}");
  EXPECT_EQ(first.parts_json, "[]");
  EXPECT_EQ(first.status, "");
  const auto& second = row<ChatMessage>(*chat, 2);
  EXPECT_EQ(second.metadata_json, R"({"a":2,"b":1})");
  EXPECT_EQ(second.status, "ready");
  EXPECT_EQ(chat->skipped_entries, 1u);
  EXPECT_EQ(chat->issues, "chat message 1 is not an object");

  EXPECT_EQ(row<ChatGroup>(*read(LegacySourceKind::chat, "chats/messages.json", R"({"chat_group": {}})"), 0).id,
            "chats");
  EXPECT_EQ(read(LegacySourceKind::chat, "chats/a/messages.json", R"({"chat_group": 1})").error(),
            "chat file has no chat_group object");
}

TEST_F(LegacyReaders, SessionMetadata) {
  library.write_file("sessions/Work/abc/_summary.md", "---\nid: x\n---\n\n# Weekly sync \r\nBody");
  auto meta = read(LegacySourceKind::session_meta, "sessions/Work/abc/_meta.json", R"({
    "id": "xyz", "title": "   ", "user_id": "u1", "created_at": "2024-01-01",
    "event": {"tracking_id": "t", "b": 1, "a": 2, "started_at": "s"}, "event_id": "e",
    "participants": [5, {"human_id": ""}, {"human_id": "h1"}, {"human_id": "h2", "id": ""}],
    "key_facts": {"source_hash": "h"},
    "tags": ["a", "", 3, "a"]})");
  EXPECT_EQ(meta->issues,
            "metadata id xyz differs from folder id abc; participant 0 is not an object; "
            "participant 1 has no human_id; tag 2 is not a string");
  EXPECT_EQ(meta->skipped_entries, 3u);
  const auto& session = row<Session>(*meta, 0);
  EXPECT_EQ(session.id, "abc");
  EXPECT_EQ(session.title, "Weekly sync");
  EXPECT_EQ(session.folder_path, "Work");
  EXPECT_EQ(session.event_json, R"({"a":2,"b":1,"started_at":"s","tracking_id":"t"})");
  EXPECT_EQ(session.external_event_id, "t");
  EXPECT_EQ(session.metadata_json, "{}");
  EXPECT_EQ(row<SessionParticipant>(*meta, 1).id, legacy_text_sha256("abc:participant:h1:2"));
  EXPECT_EQ(row<SessionParticipant>(*meta, 2).id, "");
  const auto& facts = row<SessionDocument>(*meta, 3);
  EXPECT_EQ(facts.id, "abc:key_facts");
  EXPECT_EQ(facts.body, "");
  EXPECT_EQ(facts.source_hash, "h");
  EXPECT_EQ(facts.created_by, "u1");
  ASSERT_EQ(meta->rows.size(), 8u);
  EXPECT_EQ(row<SessionTag>(*meta, 5), (SessionTag{"abc:a", "u1", "abc", "a"}));
  EXPECT_EQ(row<Tag>(*meta, 6), (Tag{"a", "u1", "a"}));

  // Generic headings and a missing summary leave the stored title.
  for (const char* heading : {"# Summary", "# UNTITLED", "#Weekly", "## Weekly"}) {
    library.write_file("sessions/g/_summary.md", heading);
    auto generic = read(LegacySourceKind::session_meta, "sessions/g/_meta.json", R"({"title": " "})");
    EXPECT_EQ(row<Session>(*generic, 0).title, " ") << heading;
  }
  EXPECT_EQ(read(LegacySourceKind::session_meta, "sessions/g/_meta.json", "[]").error(), "JSON root is not an object");
  EXPECT_EQ(read(LegacySourceKind::session_meta, "sessions/_meta.json", "{}").error(), "invalid session source path");
}

TEST_F(LegacyReaders, TranscriptsWithMetadata) {
  library.write_file("sessions/abc/_meta.json", "{}");
  auto file = read(LegacySourceKind::transcript, "sessions/abc/transcript.json", R"({"transcripts": [
    {"id": "t0", "started_at": 1.5, "ended_at": 1e30, "words": [{"text": "a", "id": "w"}, {"text": "b", "id": ""}]},
    7,
    {"id": 3, "started_at": "12", "words": [1, {"id": null}, {"id": 5}], "speaker_hints": [{"z": 1, "a": 0}]}]})");
  ASSERT_EQ(file->rows.size(), 2u);
  const auto& t0 = row<Transcript>(*file, 0);
  EXPECT_EQ(t0.started_at_ms, 2);
  EXPECT_EQ(t0.ended_at_ms, INT64_MAX);
  EXPECT_EQ(t0.words_json, R"([{"id":"w","text":"a"},{"id":"t0:word:1","text":"b"}])");
  EXPECT_EQ(t0.metadata_json, "{}");
  EXPECT_EQ(t0.import_note, std::nullopt);
  const auto& t2 = row<Transcript>(*file, 1);
  const auto id = legacy_text_sha256("abc:transcript:2");
  EXPECT_EQ(t2.id, id);
  EXPECT_EQ(t2.started_at_ms, 0);
  EXPECT_EQ(t2.ended_at_ms, std::nullopt);
  EXPECT_EQ(t2.words_json, "[1,{\"id\":\"" + id + ":word:1\"},{\"id\":\"" + id + ":word:2\"}]");
  EXPECT_EQ(t2.speaker_hints_json, R"([{"a":0,"z":1}])");
  EXPECT_EQ(file->issues, "transcript 1 is not an object; transcript 2 word 0 is not an object");
  EXPECT_EQ(file->skipped_entries, 1u);
  EXPECT_EQ(read(LegacySourceKind::transcript, "sessions/abc/transcript.json", R"({"transcripts": {}})").error(),
            "transcript file has no transcripts array");
}

TEST_F(LegacyReaders, TranscriptsWithoutMetadataRecoverTheirSessions) {
  library.write_file("sessions/Work/5f2c/_meta.json/placeholder", "");  // a folder of that name is no metadata
  const std::string text = R"({"transcripts": [
    {"user_id": "", "created_at": "2024-05-02T10:00:00Z"},
    {"user_id": "u2", "created_at": "2024-05-01T08:00:00Z"},
    {"session_id": "Bother", "created_at": "05/01/2024"}]})";
  auto file = read(LegacySourceKind::transcript, "sessions/Work/5f2c/transcript.json", text);
  ASSERT_EQ(file->rows.size(), 5u);
  const auto recovery = R"({"legacy_recovery":{"reason":"missing_session_metadata","source_path":"sessions/Work/5f2c/transcript.json","source_sha256":")" +
                        legacy_source_sha256(text) + "\"}}";
  const auto& other = row<Session>(*file, 1);  // "5f2c" sorts before "Bother"
  EXPECT_EQ(other.id, "Bother");
  EXPECT_EQ(other.title, "Recovered transcript \xE2\x80\x94 Bother");
  EXPECT_EQ(other.folder_path, "Work");
  const auto& own = row<Session>(*file, 0);
  EXPECT_EQ(own.id, "5f2c");
  EXPECT_EQ(own.owner_user_id, "u2");
  EXPECT_EQ(own.created_at, "2024-05-01T08:00:00Z");
  EXPECT_EQ(own.title, "Recovered transcript \xE2\x80\x94 2024-05-01");
  EXPECT_EQ(own.metadata_json, recovery);
  EXPECT_EQ(own.import_note, "recovered_missing_session_metadata");
  EXPECT_EQ(row<Transcript>(*file, 2).import_note, "recovered_missing_session_metadata");
  EXPECT_EQ(row<Transcript>(*file, 4).session_id, "Bother");

  auto empty = read(LegacySourceKind::transcript, "sessions/x/transcript.json", R"({"transcripts": []})");
  EXPECT_TRUE(empty->rows.empty());
}

TEST_F(LegacyReaders, SessionDocuments) {
  struct Case {
    const char* source_path;
    const char* text;
    const char* kind;
    const char* template_id;
    std::int64_t sort_order;
  };
  const Case cases[] = {
      {"sessions/work/s1/_summary.md", "---\ntemplate_id: t1\n---\n", "summary", "t1", 0},
      {"sessions/s1/Action items.md", "no front matter", "summary", "", 0},
      {"sessions/s1/Action items.md", "---\ntemplate_id: t2\nposition: 2.5\n---\n", "template_output", "t2", 3},
      {"sessions/s1/_memo.md", "---\nposition: -2.5\n---\n", "note", "", -3},
      {"sessions/s1/_Memo.md", "---\nposition: '4'\n---\n", "summary", "", 0},
  };
  for (const auto& c : cases) {
    auto rows = read(LegacySourceKind::session_document, c.source_path, c.text);
    ASSERT_TRUE(rows) << c.source_path;
    const auto& doc = row<SessionDocument>(*rows, 0);
    const auto name = std::filesystem::path(c.source_path).filename().string();
    EXPECT_EQ(doc.kind, c.kind) << c.source_path;
    EXPECT_EQ(doc.template_id, c.template_id);
    EXPECT_EQ(doc.sort_order, c.sort_order);
    EXPECT_EQ(doc.session_id, "s1");
    EXPECT_EQ(doc.id, legacy_text_sha256("s1:document:" + name));
    EXPECT_EQ(doc.source_hash, legacy_source_sha256(c.text));
  }
  auto own = read(LegacySourceKind::session_document, "sessions/s1/n.md", "---\nid: d1\nsession_id: 5\n---\nBody");
  EXPECT_EQ(row<SessionDocument>(*own, 0).id, "d1");
  EXPECT_EQ(row<SessionDocument>(*own, 0).session_id, "s1");
  EXPECT_EQ(row<SessionDocument>(*own, 0).body, "Body");
  EXPECT_EQ(read(LegacySourceKind::session_document, "sessions/n.md", "x").error(), "invalid session source path");
  EXPECT_EQ(read(LegacySourceKind::session_document, "sessions/s1/n.md", "---\nx: 1\n").error(),
            "missing closing delimiter");
}

}  // namespace
}  // namespace legacy_vault
