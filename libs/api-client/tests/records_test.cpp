#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <api-client/google.hpp>
#include <api-client/outlook.hpp>
#include <api-client/records.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

using namespace api_client;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(API_CLIENT_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reader's error text for `text` read as T ("" when it reads).
template <class T>
std::string read_error(std::string_view text) {
  auto read = json::from_text<T>(text);
  return read ? std::string() : read.error().to_string();
}

// `text` read as T and written back.
template <class T>
std::string rewritten(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return "error: " + read.error().to_string();
  return json::to_text(*read);
}

TEST(HouseRecords, ConnectionsAndPagesReadByTheSharedRules) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* error;  // "" when it reads
  };
  const auto connections = &read_error<ListConnectionsResponse>;
  const auto tickets = &read_error<TicketPage>;
  const auto collections = &read_error<CollectionPage>;
  const Case cases[] = {
      {connections, R"({"connections":[]})", ""},
      {connections, R"({"connections":[{"connection_id":"c1","integration_id":"outlook","Connection_Id":5,"x":{"a":[[]]}}]})", ""},
      {connections, R"([[]])", ""},
      {connections, R"({"connections":[[null,"c1","google-calendar"]]})", ""},
      {connections, "{}", "missing field `connections` at line 1 column 2"},
      {connections, R"({"connections":null})", "invalid type: null, expected a sequence at line 1 column 19"},
      {connections, "[]", "invalid length 0, expected struct ListConnectionsResponse with 1 element at line 1 column 2"},
      {connections, R"({"connections":[{"integration_id":"outlook"}]})", "missing field `connection_id` at line 1 column 44"},
      {connections, R"({"connections":[{"connection_id":null,"integration_id":"outlook"}]})",
       "invalid type: null, expected a string at line 1 column 37"},
      {connections, R"({"connections":[{"status":"ok","status":"ok"}]})", "duplicate field `status` at line 1 column 39"},
      {connections, R"({"connections":[{"connection_id":"c","integration_id":"o","status":3}]})",
       "invalid type: integer `3`, expected a string at line 1 column 68"},
      {connections, R"({"connections":[[null,"c1"]]})",
       "invalid length 2, expected struct ConnectionItem with 8 elements at line 1 column 27"},
      {connections, R"({"connections":[]} x)", "trailing characters at line 1 column 20"},
      {connections, "{\"connections\":[]}\n \t", ""},
      {connections, "", "EOF while parsing a value at line 1 column 0"},
      {tickets, R"({"items":[]})", ""},
      {tickets, R"([[],null])", ""},
      {tickets, R"([[]])", "invalid length 1, expected struct TicketPage with 2 elements at line 1 column 4"},
      {collections, R"({"items":[{"id":"1","name":"a/b"}],"next_cursor":null})", ""},
      {collections, R"({"items":[{"id":"1"}]})", "missing field `name` at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(HouseRecords, TicketValueSetsAreClosed) {
  const std::string ticket =
      R"({"provider":"github","kind":"pull_request","id":"9","number":18446744073709551615,)"
      R"("collection":{"id":"r","name":"o/r"},"title":"t","state":"open","priority":"high",)"
      R"("assignees":[],"labels":[{"name":"bug","id":"l1"}],"url":"u","created_at":"c","updated_at":"u",)"
      R"("pull_request":{"is_draft":false,"is_merged":true},"raw":"{}"})";
  EXPECT_EQ(rewritten<TicketPage>(R"({"items":[)" + ticket + "]}"),
            R"({"items":[{"provider":"github","kind":"pull_request","id":"9","number":18446744073709551615,)"
            R"("collection":{"id":"r","name":"o/r","key":null,"url":null},"title":"t","state":"open",)"
            R"("state_detail":null,"priority":"high","author":null,"assignees":[],)"
            R"("labels":[{"id":"l1","name":"bug","color":null}],"url":"u","created_at":"c","updated_at":"u",)"
            R"("closed_at":null,"pull_request":{"is_draft":false,"is_merged":true,"source_branch":null,)"
            R"("target_branch":null,"merged_at":null,"merged_by":null},"raw":"{}"}],"next_cursor":null})");
  auto with = [&](std::string_view from, std::string_view to) {
    std::string changed = ticket;
    changed.replace(changed.find(from), from.size(), to);
    return read_error<TicketPage>(R"({"items":[)" + changed + "]}");
  };
  EXPECT_EQ(with(R"("github")", R"("gitlab")"), "unknown variant `gitlab`, expected `github` or `linear` at line 1 column 30");
  EXPECT_EQ(with(R"("high")", R"("High")"),
            "unknown variant `High`, expected one of `urgent`, `high`, `medium`, `low`, `none` at line 1 column 173");
  EXPECT_EQ(with(R"("is_draft":false)", R"("is_draft":"false")"),
            "invalid type: string \"false\", expected a boolean at line 1 column 303");
  EXPECT_EQ(read_error<ticket_interface::LabelRef>(R"(["l1","bug"])"),
            "invalid length 2, expected struct LabelRef with 3 elements at line 1 column 12");
}

TEST(GoogleRecords, AnEventsPageReadsAndIsWrittenBackInOneForm) {
  auto page = json::from_text<google::ListEventsResponse>(fixture("google_events.json"));
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->next_page_token, "B");
  // Every key in order, null for what is absent, UTC times with "Z", unlisted values as "unknown".
  EXPECT_EQ(json::to_text(page->items[0]), fixture("google_event_1.written.json"));
  EXPECT_EQ(json::to_text(page->items[1]), fixture("google_event_2.written.json"));
}

TEST(OutlookRecords, AnEventsPageReadsAndIsWrittenBackInOneForm) {
  auto page = json::from_text<outlook::ListEventsResponse>(fixture("outlook_events.json"));
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->value.size(), 2u);
  EXPECT_EQ(page->odata_next_link, "https://graph.example.com/next?$skip=10");
  // Floats in their shortest form ("5.0"), start and end as sent, "unknown" kept, unlisted as "other".
  EXPECT_EQ(json::to_text(page->value[0]), fixture("outlook_event_1.written.json"));
  EXPECT_EQ(json::to_text(page->value[1]), fixture("outlook_event_2.written.json"));
}

TEST(ProviderRecords, RequiredFieldsWidthsAndListsFailTheWholeReply) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    const char* error;  // "" when it reads
  };
  const auto events = &read_error<google::ListEventsResponse>;
  const auto calendars = &read_error<google::ListCalendarsResponse>;
  const auto graph_events = &read_error<outlook::ListEventsResponse>;
  const auto graph_calendars = &read_error<outlook::ListCalendarsResponse>;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {events, "{}", ""},
      {events, R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {events, R"({"items":[{"summary":"s"}]})", "missing field `id` at line 1 column 25"},
      {events, R"({"items":[{"id":null}]})", "invalid type: null, expected a string at line 1 column 20"},
      {events, R"({"defaultReminders":[{"method":"popup","minutes":10.5}]})",
       "invalid type: floating point `10.5`, expected i32 at line 1 column 53"},
      {events, R"({"defaultReminders":[{"method":"popup","minutes":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 59"},
      {events, R"({"defaultReminders":[{"minutes":1}]})", "missing field `method` at line 1 column 34"},
      {events, R"({"defaultReminders":[[]]})", "invalid length 0, expected struct Reminder with 2 elements at line 1 column 23"},
      {events, R"({"defaultReminders":[{"method":{"email":null},"minutes":1}]})", ""},
      {events, R"({"defaultReminders":[{"method":{"email":1},"minutes":1}]})",
       "invalid type: integer `1`, expected unit at line 1 column 41"},
      {events, R"({"items":[{"id":"e","conferenceData":{"entryPoints":[{"entryPointType":"video"}]}}]})",
       "missing field `uri` at line 1 column 79"},
      {events, R"({"items":[{"id":"e","created":"yesterday"}]})", "input contains invalid characters at line 1 column 42"},
      {events, R"({"items":[{"id":"e","start":{"dateTime":"2024-03-01T10:00:00","timeZone":"Europe/Berlin"}}]})",
       "premature end of input at line 1 column 61"},
      {events, R"({"items":[{"id":"e","attendees":[null]}]})", "invalid type: null, expected struct Attendee at line 1 column 37"},
      {events, R"({"items":[{"id":"e","attendees":[[]]}]})", ""},
      {events, R"({"items":[{"id":"e","id":"f"}]})", "duplicate field `id` at line 1 column 24"},
      {events, R"({"x":)" + deep + "}", "recursion limit exceeded at line 1 column 132"},
      {calendars, R"({"items":[{"summary":"c"}]})", "missing field `id` at line 1 column 25"},
      {graph_events, R"({"value":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {graph_events, R"({"value":[{"subject":"s"}]})", "missing field `id` at line 1 column 25"},
      {graph_events, R"({"value":[{"id":"e","reminderMinutesBeforeStart":15.5}]})",
       "invalid type: floating point `15.5`, expected i32 at line 1 column 53"},
      {graph_events, R"({"value":[{"id":"e","reminderMinutesBeforeStart":4294967296}]})",
       "invalid value: integer `4294967296`, expected i32 at line 1 column 59"},
      {graph_events, R"({"value":[{"id":"e","location":{"coordinates":{"latitude":"47.6"}}}]})",
       "invalid type: string \"47.6\", expected f64 at line 1 column 64"},
      {graph_events, R"({"value":[{"id":"e","start":{"timeZone":"UTC"}}]})", "missing field `dateTime` at line 1 column 46"},
      {graph_calendars, R"({"value":[{"name":"n"}]})", "missing field `id` at line 1 column 22"},
      {graph_calendars, R"({"value":[{"id":"c","allowedOnlineMeetingProviders":[null]}]})", "expected value at line 1 column 54"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(ProviderRecords, OpenValueSetsWriteUnknownOrOther) {
  struct Case {
    std::string (*write)(std::string_view);
    const char* text;
    const char* written_part;
  };
  const auto entry = &rewritten<google::CalendarListEntry>;
  const auto birthday = &rewritten<google::BirthdayProperties>;
  const auto calendar = &rewritten<outlook::Calendar>;
  const auto graph_event = &rewritten<outlook::Event>;
  const Case cases[] = {
      {entry, R"({"id":"c","accessRole":"owner"})", R"("accessRole":"owner")"},
      {entry, R"({"id":"c","accessRole":"admin"})", R"("accessRole":"unknown")"},
      {entry, R"({"id":"c","accessRole":"Owner"})", R"("accessRole":"unknown")"},
      {birthday, R"({"type":"other"})", R"("type":"other")"},
      {birthday, R"({"type":"grandparent"})", R"("type":"unknown")"},
      {calendar, R"({"id":"c","color":"lightBlue"})", R"("color":"lightBlue")"},
      {calendar, R"({"id":"c","color":"ultraViolet"})", R"("color":"unknown")"},
      {calendar, R"({"id":"c","defaultOnlineMeetingProvider":"unknown"})", R"("defaultOnlineMeetingProvider":"unknown")"},
      {calendar, R"({"id":"c","allowedOnlineMeetingProviders":["teamsForBusiness","meetly"]})",
       R"("allowedOnlineMeetingProviders":["teamsForBusiness","other"])"},
      {graph_event, R"({"id":"e","showAs":"other"})", R"("showAs":"other")"},
      {graph_event, R"({"id":"e","importance":"huge"})", R"("importance":"unknown")"},
  };
  for (const auto& c : cases) {
    const auto written = c.write(c.text);
    EXPECT_NE(written.find(c.written_part), std::string::npos) << c.text << " -> " << written;
  }
}

}  // namespace
