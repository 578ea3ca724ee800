#include "agent-access/records.hpp"

#include <gtest/gtest.h>

namespace agent_access {
namespace {

TEST(MeetingRecords, AnEmptyMeetingWritesEveryKeyInOrder) {
  Meeting meeting{.id = "m1", .title = "Standup", .kind = "meeting", .status = "active",
                  .created_at = "2026-01-01T10:00:00.000Z", .updated_at = "2026-01-01T10:05:00.000Z"};
  EXPECT_EQ(write_meeting(std::move(meeting)),
            R"({"id":"m1","title":"Standup","kind":"meeting","status":"active","created_at":"2026-01-01T10:00:00.000Z",)"
            R"("updated_at":"2026-01-01T10:05:00.000Z","started_at":"","ended_at":"","timezone":"","language":"",)"
            R"("series_id":"","note":null,"summaries":[],"participants":[],"action_items":[]})");
}

TEST(MeetingRecords, AFullMeetingWritesItsNestedRecords) {
  Meeting meeting{
      .id = "m2",
      .title = "Plan \"Q3\" \\ review\nBesprechung 会議",
      .kind = "meeting",
      .status = "ended",
      .created_at = "c",
      .updated_at = "u",
      .started_at = "s",
      .ended_at = "e",
      .timezone = "Asia/Tokyo",
      .language = "ja",
      .series_id = "series-1",
      .note = Document{"d1", "note", "", "Notes", "# Notes\n", 0, "c1", "u1"},
      .summaries = {Document{"d2", "summary", "tpl-1", "Summary", "- a\t", -3, "c2", "u2"}},
      .participants = {Participant{"h1", "Ada", "ada@x.test", "host", "CTO", "o1", "Acme"}, Participant{}},
      .action_items = {ActionItem{"a1", "h1", "done", "Ship", "2026-02-01", "2026-01-30T12:00:00.000Z"},
                       ActionItem{"a2", "", "todo", "Write \x01", "", std::nullopt}},
  };
  EXPECT_EQ(write_meeting(std::move(meeting)),
            R"({"id":"m2","title":"Plan \"Q3\" \\ review\nBesprechung 会議","kind":"meeting","status":"ended",)"
            R"("created_at":"c","updated_at":"u","started_at":"s","ended_at":"e","timezone":"Asia/Tokyo",)"
            R"("language":"ja","series_id":"series-1",)"
            R"("note":{"id":"d1","kind":"note","template_id":"","title":"Notes","markdown":"# Notes\n",)"
            R"("sort_order":0,"created_at":"c1","updated_at":"u1"},)"
            R"("summaries":[{"id":"d2","kind":"summary","template_id":"tpl-1","title":"Summary","markdown":"- a\t",)"
            R"("sort_order":-3,"created_at":"c2","updated_at":"u2"}],)"
            R"("participants":[{"human_id":"h1","display_name":"Ada","email":"ada@x.test","role":"host",)"
            R"("job_title":"CTO","organization_id":"o1","organization_name":"Acme"},)"
            R"({"human_id":"","display_name":"","email":"","role":"","job_title":"","organization_id":"",)"
            R"("organization_name":""}],)"
            R"("action_items":[{"id":"a1","assignee_human_id":"h1","status":"done","text":"Ship",)"
            R"("due_at":"2026-02-01","completed_at":"2026-01-30T12:00:00.000Z"},)"
            R"({"id":"a2","assignee_human_id":"","status":"todo","text":"Write \u0001","due_at":"",)"
            R"("completed_at":null}]})");
}

TEST(MeetingRecords, PagesWriteTheirPagination) {
  const struct {
    std::string name;
    MeetingPage page;
    std::string text;
  } cases[] = {
      {"empty, uncounted, last",
       MeetingPage{{}, Pagination{0, 20, 0, std::nullopt, std::nullopt}},
       R"({"meetings":[],"pagination":{"offset":0,"limit":20,"returned":0,"total":null,"next_offset":null}})"},
      {"one item with more after it",
       MeetingPage{{MeetingListItem{"m1", "Sync", "meeting", "active", "c", "u", "", "", "series-1"}},
                   Pagination{4294967295u, 1, 1, 18446744073709551615ull, 7}},
       R"({"meetings":[{"id":"m1","title":"Sync","kind":"meeting","status":"active","created_at":"c",)"
       R"("updated_at":"u","started_at":"","ended_at":"","series_id":"series-1"}],)"
       R"("pagination":{"offset":4294967295,"limit":1,"returned":1,"total":18446744073709551615,"next_offset":7}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_meeting_page(c.page), c.text) << c.name;
}

TEST(MeetingRecords, TranscriptWordsKeepTheirValuesWithMembersSorted) {
  TranscriptPage page{"m1", "hello world",
                      {nlohmann::json::parse(R"({"text":"hello","start":0,"end":400,"speaker":null,"Z":1})"),
                       nlohmann::json::parse(R"({"text":"wörld","end":900.5,"start":400})"), "raw", 7},
                      Pagination{0, 2, 4, 10, 2}};
  EXPECT_EQ(write_transcript_page(std::move(page)),
            R"({"meeting_id":"m1","text":"hello world",)"
            R"("words":[{"Z":1,"end":400,"speaker":null,"start":0,"text":"hello"},{"end":900.5,"start":400,"text":"wörld"},)"
            R"("raw",7],"pagination":{"offset":0,"limit":2,"returned":4,"total":10,"next_offset":2}})");
}

}  // namespace
}  // namespace agent_access
