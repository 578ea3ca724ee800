#include "agent-access/reads.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace agent_access {
namespace {

std::vector<std::string> ids_of(const MeetingPage& page) {
  std::vector<std::string> ids;
  for (const auto& meeting : page.meetings) ids.push_back(meeting.id);
  return ids;
}

class AgentReads : public testing::MigratedDatabase {
 protected:
  AgentResult<MeetingPage> list(ListMeetingsInput input) { return run(agent_list_meetings(db(), std::move(input))); }
  AgentResult<MeetingPage> history(GetRecurringMeetingHistoryInput input) {
    return run(agent_get_recurring_meeting_history(db(), std::move(input)));
  }
  AgentResult<Meeting> meeting(std::string id) { return run(agent_get_meeting(db(), {std::move(id)})); }
  AgentResult<TranscriptPage> transcript(GetMeetingTranscriptInput input) {
    return run(agent_get_meeting_transcript(db(), std::move(input)));
  }
};

TEST_F(AgentReads, ListPagesBoundTheirSizeAndProbeForMore) {
  // 205 meetings m000..m204, m204 the newest.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 204)
          INSERT INTO sessions (id, created_at, updated_at)
          SELECT printf('m%03d', i), printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60), '' FROM n)");
  const struct {
    std::optional<std::uint32_t> limit, offset;
    std::uint32_t used_limit;
    std::size_t returned;
    std::string first;
    std::optional<std::uint32_t> next;
  } cases[] = {
      {std::nullopt, std::nullopt, 20, 20, "m204", 20},
      {std::nullopt, 20, 20, 20, "m184", 40},
      {0, std::nullopt, 1, 1, "m204", 1},
      {1000, std::nullopt, 200, 200, "m204", 200},
      {25, 180, 25, 25, "m024", std::nullopt},  // exactly a page left
      {24, 180, 24, 24, "m024", 204},           // one more after it
      {20, 200, 20, 5, "m004", std::nullopt},
      {20, 205, 20, 0, "", std::nullopt},
      {20, 4294967295u, 20, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = list({.limit = c.limit, .offset = c.offset});
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(page->meetings.size(), c.returned);
    if (c.returned) {
      EXPECT_EQ(page->meetings.front().id, c.first);
    }
    EXPECT_EQ(page->pagination.offset, c.offset.value_or(0));
    EXPECT_EQ(page->pagination.limit, c.used_limit);
    EXPECT_EQ(page->pagination.returned, c.returned);
    EXPECT_EQ(page->pagination.total, std::nullopt);
    EXPECT_EQ(page->pagination.next_offset, c.next) << c.limit.value_or(99) << "@" << c.offset.value_or(0);
  }
}

class AgentListFilters : public AgentReads {
 protected:
  void SetUp() override {
    AgentReads::SetUp();
    exec(R"(
INSERT INTO sessions (id, title, created_at, started_at, series_id, deleted_at) VALUES
  ('sprint-1', 'Sprint PLANNING', '2026-01-01T00:00:00Z', '2026-03-05T10:00:00Z', 'weekly', NULL),
  ('replan-7', 'Retro',           '2026-03-04T00:00:00Z', '',                     '', NULL),
  ('budget',   'Budget 100%_done', '2026-01-02T00:00:00Z', '2026-03-03T00:00:00Z', ' weekly', NULL),
  ('tie-a',    'Tie',             '2026-01-03T00:00:00Z', '2026-03-02T00:00:00Z', 'weekly', NULL),
  ('tie-b',    'Tie',             '2026-01-03T00:00:00Z', '2026-03-02T00:00:00Z', 'weekly', NULL),
  ('tie-c',    'Tie',             '2026-01-04T00:00:00Z', '2026-03-02T00:00:00Z', '', NULL),
  ('gone',     'Planning (old)',  '2026-01-05T00:00:00Z', '2026-03-09T00:00:00Z', 'weekly', '2026-03-10T00:00:00Z');
)");
  }
};

TEST_F(AgentListFilters, QuerySeriesAndOrder) {
  const struct {
    ListMeetingsInput input;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {"sprint-1", "replan-7", "budget", "tie-c", "tie-b", "tie-a"}},
      {{.query = "  Plan \t"}, {"sprint-1", "replan-7"}},
      {{.query = "   "}, {"sprint-1", "replan-7", "budget", "tie-c", "tie-b", "tie-a"}},
      {{.query = "%"}, {"budget"}},
      {{.query = "0%_"}, {"budget"}},
      {{.query = "_"}, {"budget"}},
      {{.query = "old"}, {}},  // deleted meetings never show
      {{.series_id = "weekly"}, {"sprint-1", "tie-b", "tie-a"}},
      {{.series_id = " weekly"}, {"budget"}},
      {{.series_id = ""}, {"replan-7", "tie-c"}},
      {{.query = "tie", .series_id = "weekly"}, {"tie-b", "tie-a"}},
      {{.query = "x'); DROP TABLE sessions; --"}, {}},
  };
  for (const auto& c : cases) {
    auto page = list(c.input);
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(ids_of(*page), c.ids) << c.input.query.value_or("-") << " / " << c.input.series_id.value_or("-");
  }
}

TEST_F(AgentListFilters, HistoryListsTheTrimmedSeriesOfTheMeeting) {
  exec("INSERT INTO sessions (id, series_id) VALUES ('lonely', '  '), ('padded', ' weekly  ')");
  auto series = history({.meeting_id = "tie-a"});
  ASSERT_TRUE(series.has_value());
  EXPECT_EQ(ids_of(*series), (std::vector<std::string>{"sprint-1", "tie-b", "tie-a"}));
  EXPECT_EQ(series->pagination.total, std::nullopt);

  auto padded = history({.meeting_id = "padded", .limit = 2, .offset = 1});
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(ids_of(*padded), (std::vector<std::string>{"tie-b", "tie-a"}));
  EXPECT_EQ(padded->pagination.limit, 2u);

  for (std::string id : {"lonely", "replan-7"}) {
    auto none = history({.meeting_id = id, .limit = 0, .offset = 4});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->meetings.empty());
    EXPECT_EQ(write_meeting_page(std::move(*none)),
              R"({"meetings":[],"pagination":{"offset":4,"limit":1,"returned":0,"total":0,"next_offset":null}})");
  }
  for (std::string id : {"nope", "gone", " tie-a"}) {
    auto missing = history({.meeting_id = id});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "meeting '" + id + "' not found");
  }
}

constexpr std::string_view kEditorNote =
    R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Plan"}]},)"
    R"({"type":"paragraph","content":[{"type":"text","text":"Ship it"}]},{"type":"paragraph"}]})";

class AgentMeetingDetail : public AgentReads {
 protected:
  void SetUp() override {
    AgentReads::SetUp();
    exec(R"(
INSERT INTO sessions (id, title, kind, status, created_at, updated_at, started_at, ended_at, timezone, language, series_id)
  VALUES ('m1', 'Weekly', 'meeting', 'ended', 'c', 'u', 's', 'e', 'Europe/Berlin', 'de', 'series-1'),
         ('m2', 'Bare', 'meeting', 'active', 'c2', 'u2', '', '', '', '', '');
INSERT INTO session_documents (id, session_id, kind, template_id, title, body_format, body, sort_order, created_at, updated_at, deleted_at) VALUES
  ('n-early', 'm1', 'note',            '',    'Early',   'markdown',         'early body', 0, '2026-01-01', 'u', NULL),
  ('m1',      'm1', 'note',            '',    'Note',    'prosemirror_json', ')" + std::string(kEditorNote) + R"(', 0, '2026-01-05', 'u', NULL),
  ('s-b',     'm1', 'summary',         't1',  'Second',  'prosemirror_json', '{"type":"doc","content":[', 2, '2026-01-02', 'u', NULL),
  ('s-a',     'm1', 'template_output', 't2',  'First',   'markdown',         '  raw *md*  ', 1, '2026-01-03', 'u', NULL),
  ('s-c',     'm1', 'summary',         '',    'Third',   'prosemirror_json', '{"content":"not an array"}', 2, '2026-01-02', 'u', NULL),
  ('s-gone',  'm1', 'summary',         '',    'Gone',    'markdown',         'x', 0, '2026-01-01', 'u', '2026-02-01'),
  ('s-case',  'm1', 'Summary',         '',    'Case',    'markdown',         'x', 0, '2026-01-01', 'u', NULL),
  ('other',   'm1', 'transcript_note', '',    'Other',   'markdown',         'x', 0, '2026-01-01', 'u', NULL);
INSERT INTO humans (id, name, email, job_title, organization_id) VALUES ('h1', 'Ada Lovelace', '', 'CTO', 'o1'), ('h2', '', 'h2@x.test', 'Dev', '');
INSERT INTO organizations (id, name) VALUES ('o1', 'Acme');
INSERT INTO session_participants (id, session_id, human_id, display_name, email, role, source, created_at) VALUES
  ('p1', 'm1', 'h1', 'ada', 'ada@own.test', 'host', 'calendar', '2026-01-01'),
  ('p2', 'm1', 'h2', 'Bob', 'bob@own.test', 'attendee', 'manual', '2026-01-02'),
  ('p3', 'm1', 'h1', 'Ada', 'ada@x.test', 'attendee', 'excluded', '2026-01-03');
INSERT INTO action_items (id, session_id, source_order, assignee_human_id, status, text, due_at, completed_at, created_at, deleted_at) VALUES
  ('a2', 'm1', 2, '',   'todo', 'Later', '',           NULL,         '2026-01-01', NULL),
  ('a1', 'm1', 1, 'h1', 'done', 'Ship',  '2026-02-01', '2026-01-30', '2026-01-01', NULL),
  ('a3', 'm1', 0, '',   'todo', 'Gone',  '',           NULL,         '2026-01-01', '2026-02-01');
)");
  }
};

TEST_F(AgentMeetingDetail, AMeetingCarriesItsNoteSummariesPeopleAndActionItems) {
  auto found = meeting("m1");
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  EXPECT_EQ(write_meeting(std::move(*found)),
            R"({"id":"m1","title":"Weekly","kind":"meeting","status":"ended","created_at":"c","updated_at":"u",)"
            R"("started_at":"s","ended_at":"e","timezone":"Europe/Berlin","language":"de","series_id":"series-1",)"
            R"("note":{"id":"m1","kind":"note","template_id":"","title":"Note","markdown":"# Plan\n\nShip it",)"
            R"("sort_order":0,"created_at":"2026-01-05","updated_at":"u"},)"
            R"("summaries":[{"id":"s-a","kind":"template_output","template_id":"t2","title":"First",)"
            R"("markdown":"  raw *md*  ","sort_order":1,"created_at":"2026-01-03","updated_at":"u"},)"
            R"({"id":"s-b","kind":"summary","template_id":"t1","title":"Second","markdown":"{\"type\":\"doc\",\"content\":[",)"
            R"("sort_order":2,"created_at":"2026-01-02","updated_at":"u"},)"
            R"({"id":"s-c","kind":"summary","template_id":"","title":"Third","markdown":"",)"
            R"("sort_order":2,"created_at":"2026-01-02","updated_at":"u"}],)"
            R"("participants":[{"human_id":"h1","display_name":"Ada Lovelace","email":"ada@own.test","role":"host",)"
            R"("job_title":"CTO","organization_id":"o1","organization_name":"Acme"},)"
            R"({"human_id":"h2","display_name":"Bob","email":"h2@x.test","role":"attendee","job_title":"Dev",)"
            R"("organization_id":"","organization_name":""}],)"
            R"("action_items":[{"id":"a1","assignee_human_id":"h1","status":"done","text":"Ship","due_at":"2026-02-01",)"
            R"("completed_at":"2026-01-30"},{"id":"a2","assignee_human_id":"","status":"todo","text":"Later","due_at":"",)"
            R"("completed_at":null}]})");

  auto bare = meeting("m2");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->note, std::nullopt);
  EXPECT_TRUE(bare->summaries.empty() && bare->participants.empty() && bare->action_items.empty());
}

TEST_F(AgentMeetingDetail, TheNoteIsTheOneNamedLikeTheMeetingElseTheEarliest) {
  exec("UPDATE session_documents SET deleted_at = 'd' WHERE id = 'm1'");
  EXPECT_EQ(meeting("m1")->note->id, "n-early");
  exec("INSERT INTO session_documents (id, session_id, kind, created_at) VALUES ('n-a', 'm1', 'note', '2026-01-01')");
  EXPECT_EQ(meeting("m1")->note->id, "n-a");
}

TEST_F(AgentMeetingDetail, MissingDeletedAndLockedMeetingsAreNotFound) {
  exec("INSERT INTO sessions (id, deleted_at) VALUES ('deleted', 'd')");
  exec("INSERT INTO transcripts (id, session_id, words_json) VALUES ('t1', 'm1', '[{\"text\":\"secret\"}]')");
  exec("UPDATE sessions SET locked = 1 WHERE id = 'm1'");
  for (std::string id : {"nope", "deleted", " m2", "m1"}) {
    auto detail = meeting(id);
    ASSERT_FALSE(detail.has_value()) << id;
    EXPECT_EQ(detail.error().to_string(), "meeting '" + id + "' not found");
    auto words = transcript({.meeting_id = id});
    ASSERT_FALSE(words.has_value()) << id;
    EXPECT_EQ(words.error().to_string(), "meeting '" + id + "' not found");
  }
  EXPECT_EQ(ids_of(*list({})), (std::vector<std::string>{"m1", "m2"}));  // still listed

  exec("UPDATE sessions SET locked = 0 WHERE id = 'm1'");
  EXPECT_EQ(meeting("m1")->action_items.size(), 2u);
  EXPECT_EQ(transcript({.meeting_id = "m1"})->text, "secret");
}

TEST_F(AgentReads, TranscriptPagesRunOverTheMeetingsTranscriptsInOrder) {
  // The first transcript (by start time) holds w0..w299, the second w300..w449.
  exec(R"(INSERT INTO sessions (id) VALUES ('m'), ('deleted-meeting');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 449)
INSERT INTO transcripts (id, session_id, started_at_ms, words_json)
SELECT 'later', 'm', 5000, json_group_array(json_object('text', 'w' || i)) FROM n WHERE i >= 300
UNION ALL
SELECT 'earlier', 'm', 1000, json_group_array(json_object('text', 'w' || i)) FROM n WHERE i < 300;
INSERT INTO transcripts (id, session_id, started_at_ms, words_json, deleted_at) VALUES ('removed', 'm', 0, '[{"text":"x"}]', 'd');
INSERT INTO transcripts (id, session_id, started_at_ms, words_json) VALUES ('broken', 'm', 0, '[{"text":"x"}'),
  ('object', 'm', 0, '{"text":"x"}');
UPDATE sessions SET deleted_at = 'd' WHERE id = 'deleted-meeting';)");
  const struct {
    std::optional<std::uint32_t> offset, limit;
    std::uint64_t returned;
    std::string first_word;
    std::size_t paragraphs;
    std::optional<std::uint32_t> next;
  } cases[] = {
      {std::nullopt, std::nullopt, 200, "w0", 1, 200},
      {200, 200, 200, "w200", 2, 400},
      {400, 200, 50, "w400", 1, std::nullopt},
      {450, 200, 0, "", 0, std::nullopt},
      {0, 0, 1, "w0", 1, 1},
      {0, 10000, 450, "w0", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = transcript({.meeting_id = "m", .offset = c.offset, .limit = c.limit});
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(page->pagination.returned, c.returned);
    EXPECT_EQ(page->pagination.total, 450u);
    EXPECT_EQ(page->pagination.next_offset, c.next);
    if (c.returned) {
      EXPECT_EQ(page->words.front()["text"], c.first_word);
      EXPECT_TRUE(page->text.starts_with(c.first_word + " ") || page->text == c.first_word);
    }
    std::size_t paragraphs = page->text.empty() ? 0 : 1;
    for (std::size_t at = page->text.find("\n\n"); at != std::string::npos; at = page->text.find("\n\n", at + 2))
      ++paragraphs;
    EXPECT_EQ(paragraphs, c.paragraphs);
  }
  auto crossing = transcript({.meeting_id = "m", .offset = 299, .limit = 2});
  EXPECT_EQ(crossing->text, "w299\n\nw300");
  EXPECT_EQ(crossing->words[0]["transcript_id"], "earlier");
  EXPECT_EQ(crossing->words[1]["transcript_id"], "later");
}

TEST_F(AgentMeetingDetail, ReadsWriteNothing) {
  exec("INSERT INTO transcripts (id, session_id, words_json) VALUES ('t1', 'm1', '[{\"text\":\"hi\"}]')");
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto before = stored_bytes();
  EXPECT_TRUE(list({.query = "week"}).has_value());
  EXPECT_TRUE(history({.meeting_id = "m1"}).has_value());
  EXPECT_TRUE(meeting("m1").has_value());
  EXPECT_TRUE(transcript({.meeting_id = "m1"}).has_value());
  EXPECT_EQ(stored_bytes(), before);
}

TEST_F(AgentMeetingDetail, DatabaseFailuresNameTheirStep) {
  exec("DROP TABLE action_items");
  exec("DROP TABLE transcripts");
  auto detail = meeting("m1");
  ASSERT_FALSE(detail.has_value());
  EXPECT_TRUE(detail.error().to_string().starts_with("load meeting failed: ")) << detail.error().to_string();
  auto words = transcript({.meeting_id = "m1"});
  ASSERT_FALSE(words.has_value());
  EXPECT_TRUE(words.error().to_string().starts_with("load transcript failed: ")) << words.error().to_string();
}

}  // namespace
}  // namespace agent_access
