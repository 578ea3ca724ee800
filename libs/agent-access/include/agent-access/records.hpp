#pragma once
// The records of the agent meeting reads: the four inputs the database commands read from their `input`
// argument, and the results they answer (get_meeting a Meeting, list_meetings and
// get_recurring_meeting_history a MeetingPage, get_meeting_transcript a TranscriptPage). Keys are the
// snake_case field names. Every result key is always written, in the order declared here; an absent
// value is null or the empty string.
//
// An input is a JSON object (keys compared exactly, unknown keys skipped, null counts as absent) or an
// array of its fields in declared order; `limit` and `offset` take only integers from 0 to 4294967295.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace agent_access {

struct ListMeetingsInput {
  std::optional<std::string> query;
  std::optional<std::string> series_id;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

constexpr auto json_schema(json::tag<ListMeetingsInput>) {
  return json::record<ListMeetingsInput>(
      "ListMeetingsInput", json::field("query", &ListMeetingsInput::query),
      json::field("series_id", &ListMeetingsInput::series_id), json::field("limit", &ListMeetingsInput::limit),
      json::field("offset", &ListMeetingsInput::offset));
}

struct GetMeetingInput {
  std::string meeting_id;
};

constexpr auto json_schema(json::tag<GetMeetingInput>) {
  return json::record<GetMeetingInput>("GetMeetingInput", json::field("meeting_id", &GetMeetingInput::meeting_id));
}

// Words of the transcript: `offset` comes before `limit` here.
struct GetMeetingTranscriptInput {
  std::string meeting_id;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
};

constexpr auto json_schema(json::tag<GetMeetingTranscriptInput>) {
  return json::record<GetMeetingTranscriptInput>(
      "GetMeetingTranscriptInput", json::field("meeting_id", &GetMeetingTranscriptInput::meeting_id),
      json::field("offset", &GetMeetingTranscriptInput::offset), json::field("limit", &GetMeetingTranscriptInput::limit));
}

struct GetRecurringMeetingHistoryInput {
  std::string meeting_id;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

constexpr auto json_schema(json::tag<GetRecurringMeetingHistoryInput>) {
  return json::record<GetRecurringMeetingHistoryInput>(
      "GetRecurringMeetingHistoryInput", json::field("meeting_id", &GetRecurringMeetingHistoryInput::meeting_id),
      json::field("limit", &GetRecurringMeetingHistoryInput::limit),
      json::field("offset", &GetRecurringMeetingHistoryInput::offset));
}


// A note or summary of a meeting.
struct Document {
  std::string id;
  std::string kind;
  std::string template_id;  // empty for a document made without a template
  std::string title;
  std::string markdown;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

constexpr auto json_schema(json::tag<Document>) {
  return json::record<Document>(
      "Document", json::field("id", &Document::id), json::field("kind", &Document::kind),
      json::field("template_id", &Document::template_id), json::field("title", &Document::title),
      json::field("markdown", &Document::markdown), json::field("sort_order", &Document::sort_order),
      json::field("created_at", &Document::created_at), json::field("updated_at", &Document::updated_at));
}

// One person of a meeting; every member a string, empty when unknown.
struct Participant {
  std::string human_id;
  std::string display_name;
  std::string email;
  std::string role;
  std::string job_title;
  std::string organization_id;
  std::string organization_name;
};

constexpr auto json_schema(json::tag<Participant>) {
  return json::record<Participant>(
      "Participant", json::field("human_id", &Participant::human_id),
      json::field("display_name", &Participant::display_name), json::field("email", &Participant::email),
      json::field("role", &Participant::role), json::field("job_title", &Participant::job_title),
      json::field("organization_id", &Participant::organization_id),
      json::field("organization_name", &Participant::organization_name));
}

struct ActionItem {
  std::string id;
  std::string assignee_human_id;
  std::string status;
  std::string text;
  std::string due_at;
  std::optional<std::string> completed_at;  // null while not completed
};

constexpr auto json_schema(json::tag<ActionItem>) {
  return json::record<ActionItem>(
      "ActionItem", json::field("id", &ActionItem::id),
      json::field("assignee_human_id", &ActionItem::assignee_human_id), json::field("status", &ActionItem::status),
      json::field("text", &ActionItem::text), json::field("due_at", &ActionItem::due_at),
      json::field("completed_at", &ActionItem::completed_at));
}

// One meeting in full.
struct Meeting {
  std::string id;
  std::string title;
  std::string kind;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string started_at;  // empty when the meeting never started
  std::string ended_at;
  std::string timezone;
  std::string language;
  std::string series_id;
  std::optional<Document> note;  // null when the meeting has none
  std::vector<Document> summaries;
  std::vector<Participant> participants;
  std::vector<ActionItem> action_items;
};

constexpr auto json_schema(json::tag<Meeting>) {
  return json::record<Meeting>(
      "Meeting", json::field("id", &Meeting::id), json::field("title", &Meeting::title),
      json::field("kind", &Meeting::kind), json::field("status", &Meeting::status),
      json::field("created_at", &Meeting::created_at), json::field("updated_at", &Meeting::updated_at),
      json::field("started_at", &Meeting::started_at), json::field("ended_at", &Meeting::ended_at),
      json::field("timezone", &Meeting::timezone), json::field("language", &Meeting::language),
      json::field("series_id", &Meeting::series_id), json::field("note", &Meeting::note),
      json::field("summaries", &Meeting::summaries), json::field("participants", &Meeting::participants),
      json::field("action_items", &Meeting::action_items));
}

// One meeting in a list: the head of Meeting without time zone and language.
struct MeetingListItem {
  std::string id;
  std::string title;
  std::string kind;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::string started_at;
  std::string ended_at;
  std::string series_id;
};

constexpr auto json_schema(json::tag<MeetingListItem>) {
  return json::record<MeetingListItem>(
      "MeetingListItem", json::field("id", &MeetingListItem::id), json::field("title", &MeetingListItem::title),
      json::field("kind", &MeetingListItem::kind), json::field("status", &MeetingListItem::status),
      json::field("created_at", &MeetingListItem::created_at), json::field("updated_at", &MeetingListItem::updated_at),
      json::field("started_at", &MeetingListItem::started_at), json::field("ended_at", &MeetingListItem::ended_at),
      json::field("series_id", &MeetingListItem::series_id));
}

// Where a page stands in the whole ordered result.
struct Pagination {
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint64_t returned = 0;
  std::optional<std::uint64_t> total;        // null when the producer does not count the result
  std::optional<std::uint32_t> next_offset;  // null on the last page
};

constexpr auto json_schema(json::tag<Pagination>) {
  return json::record<Pagination>(
      "Pagination", json::field("offset", &Pagination::offset), json::field("limit", &Pagination::limit),
      json::field("returned", &Pagination::returned), json::field("total", &Pagination::total),
      json::field("next_offset", &Pagination::next_offset));
}

struct MeetingPage {
  std::vector<MeetingListItem> meetings;
  Pagination pagination;
};

constexpr auto json_schema(json::tag<MeetingPage>) {
  return json::record<MeetingPage>("MeetingPage", json::field("meetings", &MeetingPage::meetings),
                                   json::field("pagination", &MeetingPage::pagination));
}

// One page of a meeting's transcript; words are written as held, object members in key order.
struct TranscriptPage {
  std::string meeting_id;
  std::string text;
  std::vector<nlohmann::json> words;
  Pagination pagination;
};

constexpr auto json_schema(json::tag<TranscriptPage>) {
  return json::record<TranscriptPage>(
      "TranscriptPage", json::field("meeting_id", &TranscriptPage::meeting_id),
      json::field("text", &TranscriptPage::text), json::field("words", &TranscriptPage::words),
      json::field("pagination", &TranscriptPage::pagination));
}

// The command's response body: the record as compact JSON text, written in one pass. The record is
// consumed.
std::string write_meeting(Meeting meeting);
std::string write_meeting_page(MeetingPage page);
std::string write_transcript_page(TranscriptPage page);

}  // namespace agent_access
