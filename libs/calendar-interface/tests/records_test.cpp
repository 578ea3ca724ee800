#include <gtest/gtest.h>

#include <calendar-interface/provider_surface.hpp>
#include <calendar-interface/records.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

using namespace calendar_interface;
using namespace std::chrono;

TEST(CalendarRecords, WrittenWithEveryKeyInOrderNullAndEmptyLists) {
  EXPECT_EQ(json::to_text(CalendarEvent{.provider = CalendarProviderType::google, .id = "e1", .calendar_id = "c"}),
            R"({"provider":"google","id":"e1","legacy_ids":[],"calendar_id":"c","external_id":"","title":"",)"
            R"("description":null,"location":null,"url":null,"meeting_link":null,"started_at":"","ended_at":"",)"
            R"("timezone":null,"is_all_day":false,"status":"confirmed","organizer":null,"attendees":[],)"
            R"("has_recurrence_rules":false,"recurring_event_id":null,"raw":""})");
  EXPECT_EQ(json::to_text(EventAttendee{.email = "a@example.com", .status = AttendeeStatus::tentative,
                                        .role = AttendeeRole::nonparticipant}),
            R"({"name":null,"email":"a@example.com","is_current_user":false,"status":"tentative","role":"nonparticipant"})");
  EXPECT_EQ(json::to_text(ProviderConnectionIds{.provider = CalendarProviderType::outlook}),
            R"({"provider":"outlook","connection_ids":[]})");
  EXPECT_EQ(json::to_text(CalendarListItem{.provider = CalendarProviderType::google, .id = "p", .title = "Ann", .is_primary = true}),
            R"({"provider":"google","id":"p","title":"Ann","source":null,"color":null,"is_primary":true,"can_edit":null,"raw":""})");
}

TEST(CalendarRecords, TheFilterHoldsUtcAndTheProviderIsExact) {
  auto filter = json::from_text<EventFilter>(
      R"({"calendar_tracking_id":"c","from":"2024-03-01T10:00:00.5+02:00","to":"2024-03-02T00:00:00Z","extra":1})");
  ASSERT_TRUE(filter) << filter.error().to_string();
  EXPECT_EQ(filter->from.value, sys_days(2024y / March / 1) + 8h + 500ms);
  struct Case {
    const char* text;
    const char* error;
  };
  const Case refused[] = {
      {R"({"from":"2024-03-01T10:00:00","to":"2024-03-02T00:00:00Z","calendar_tracking_id":"c"})",
       "premature end of input at line 1 column 29"},
      {R"({"from":"2024-03-01","to":"2024-03-02T00:00:00Z","calendar_tracking_id":"c"})",
       "premature end of input at line 1 column 20"},
      {R"({"from":"2024-03-01T10:00:00Z","to":"2024-03-02T00:00:00Z"})", "missing field `calendar_tracking_id` at line 1 column 59"},
  };
  for (const auto& c : refused) {
    auto read = json::from_text<EventFilter>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.error);
  }
  EXPECT_TRUE(json::from_text<CalendarProviderType>(R"("outlook")"));
  auto other_case = json::from_text<CalendarProviderType>(R"("Outlook")");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().to_string(),
            "unknown variant `Outlook`, expected one of `apple`, `google`, `outlook` at line 1 column 9");
}

TEST(CalendarProviders, OnlyTheRemoteProvidersAndNoEventCreation) {
  EXPECT_EQ(available_providers(), (std::vector{CalendarProviderType::google, CalendarProviderType::outlook}));
  const CreateEventInput input{.calendar_tracking_id = "c", .title = "t", .started_at = "s", .ended_at = "e"};
  EXPECT_EQ(create_event(CalendarProviderType::apple, input).error().to_string(),
            "provider Apple is not available on this platform");
  EXPECT_EQ(create_event(CalendarProviderType::google, input).error().to_string(),
            "operation 'create_event' is not supported for provider Google");
  EXPECT_EQ(create_event(CalendarProviderType::outlook, input).error().to_string(),
            "operation 'create_event' is not supported for provider Outlook");
}

}  // namespace
