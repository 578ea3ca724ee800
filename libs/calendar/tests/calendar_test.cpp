#include <gtest/gtest.h>

#include <base/log.hpp>
#include <calendar/event_mapping.hpp>
#include <calendar/meeting_link.hpp>
#include <calendar/provider_datetime.hpp>
#include <calendar/windows_zones.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

namespace ci = calendar_interface;
using calendar::extract_meeting_link;

TEST(MeetingLinks, FirstPatternWinsWithItsLeftmostMatch) {
  struct Case {
    const char* text;
    const char* link;  // null: none
  };
  const Case cases[] = {
      {"", nullptr},
      {"no link here http://meet.google.com/abc-defg-hij", nullptr},
      {"Join https://meet.google.com/abc-defg-hij.", "https://meet.google.com/abc-defg-hij"},
      {"https://meet.google.com/abc-defg-hijkl", "https://meet.google.com/abc-defg-hijk"},
      {"https://meet.google.com/abcde-defg-hij", nullptr},
      {"https://MEET.google.com/abc-defg-hij", nullptr},
      {"call https://us02web.zoom.us/j/8612345678?pwd=aB3.x9 now", "https://us02web.zoom.us/j/8612345678?pwd=aB3.x9"},
      {"https://zoom.us/j/123?uname=x", "https://zoom.us/j/123"},
      {"https://zoom.us/j/12\xd9\xa3\xd9\xa4 x", "https://zoom.us/j/12\xd9\xa3\xd9\xa4"},  // Arabic-Indic digits
      {R"(<a href="https://teams.microsoft.com/l/meetup-join/19%3ameeting_1">Join</a>)",
       "https://teams.microsoft.com/l/meetup-join/19%3ameeting_1"},
      {"https://teams.live.com/meet/9876\xe2\x80\x83more", "https://teams.live.com/meet/9876"},  // stops at an em space
      {"https://acme.webex.com/meet", "https://acme.webex.com/meet"},
      {"https://acme.webex.com/j.php?MTID=m1 x", "https://acme.webex.com/j.php?MTID=m1"},
      {"https://whereby.com/room-1'", "https://whereby.com/room-1"},
      {"https://app.cal.com/video/AbC123?x", "https://app.cal.com/video/AbC123"},
      {"first https://zoom.us/j/1 then https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
  };
  for (const auto& c : cases) {
    const auto found = extract_meeting_link(c.text);
    if (c.link) EXPECT_EQ(found, c.link) << c.text;
    else EXPECT_EQ(found, std::nullopt) << c.text;
  }
}

TEST(WindowsZones, ExactNamesOnly) {
  struct Case {
    const char* windows;
    const char* iana;  // null: none
  };
  const Case cases[] = {
      {"Pacific Standard Time", "America/Los_Angeles"}, {"Pacific Standard Time (Mexico)", "America/Tijuana"},
      {"pacific standard time", nullptr},              {"Pacific Standard Time ", nullptr},
      {"Pacific  Standard Time", nullptr},             {"UTC", "Etc/UTC"},
      {"Etc/UTC", nullptr},                            {"America/New_York", nullptr},
      {"", nullptr},                                   {"UTC+12", "Etc/GMT-12"},
      {"UTC-02", "Etc/GMT+2"},                         {"Russia Time Zone 3", "Europe/Samara"},
      {"Russia Time Zone 10", "Asia/Srednekolymsk"},   {"India Standard Time", "Asia/Kolkata"},
      {"FLE Standard Time", "Europe/Kyiv"},            {"AUS Central Standard Time", "Australia/Darwin"},
      {"Yukon Standard Time", "America/Whitehorse"},
  };
  for (const auto& c : cases) {
    const auto found = calendar::windows_tz_to_iana(c.windows);
    if (c.iana) EXPECT_EQ(found, c.iana) << c.windows;
    else EXPECT_EQ(found, std::nullopt) << c.windows;
  }
}

TEST(ProviderDateTimes, LocalTimesBecomeUtcThroughTheirZones) {
  struct Case {
    const char* date_time;
    std::optional<std::string> zone;
    bool all_day;
    const char* expected;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00.0000000", "Pacific Standard Time", false, "2024-05-01T17:00:00+00:00"},
      {"2024-05-01T10:00:00.1234567", "Europe/Berlin", false, "2024-05-01T08:00:00.123456700+00:00"},
      {"2024-05-01 10:00:00", "utc", false, "2024-05-01T10:00:00+00:00"},
      {"2024-05-01T10:00:00", "etc/gmt", false, "2024-05-01T10:00:00+00:00"},
      {"2024-05-01T10:00:00", std::nullopt, false, "2024-05-01T10:00:00+00:00"},
      {"  2024-05-01T10:00:00 ", " ", false, "2024-05-01T10:00:00+00:00"},
      // Berlin: 02:30 does not exist on 31 March (moved past the gap), exists twice on 27 October.
      {"2024-03-31T02:30:00", "W. Europe Standard Time", false, "2024-03-31T01:30:00+00:00"},
      {"2024-03-31T03:30:00", "Europe/Berlin", false, "2024-03-31T01:30:00+00:00"},
      {"2024-10-27T02:30:00", "Europe/Berlin", false, "2024-10-27T00:30:00+00:00"},
      // New York: 02:30 is skipped on 10 March, 01:30 repeated on 3 November (the earlier: EDT).
      {"2024-03-10T02:30:00", "Eastern Standard Time", false, "2024-03-10T07:30:00+00:00"},
      {"2024-11-03T01:30:00", "America/New_York", false, "2024-11-03T05:30:00+00:00"},
      {"2024-05-01T00:00:00.0000000", "Pacific Standard Time", true, "2024-05-01T00:00:00"},
      {"tomorrow", "UTC", true, "tomorrow"},
      {"05/01/2024 10:00", "UTC", false, "05/01/2024 10:00"},
      {"", "UTC", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar::normalize_provider_datetime({c.date_time, c.zone}, c.all_day), c.expected)
        << c.date_time << " " << c.zone.value_or("-");
  }
}

TEST(ProviderDateTimes, AnUnknownZoneIsReadAsUtcAndLoggedOncePerName) {
  // Names no earlier run of this process has logged.
  static int run = 0;
  const std::string suffix = std::to_string(++run);
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(calendar::normalize_provider_datetime({"2024-05-01T10:00:00", "Mars/Olympus_Mons" + suffix}, false),
              "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(calendar::normalize_provider_datetime({"2024-05-01T10:00:00", "pacific standard time " + suffix}, false),
            "2024-05-01T10:00:00+00:00");
  base::log::set_subscriber(previous);
  int logged = 0;
  for (const auto& event : capture->events()) logged += event.name == "unknown_time_zone";
  EXPECT_EQ(logged, 2);
}

TEST(AttendeeMapping, StatusAndRoleTables) {
  namespace g = api_client::google;
  namespace o = api_client::outlook;
  using S = ci::AttendeeStatus;
  using R = ci::AttendeeRole;
  const auto google = calendar::map_google_attendees({
      {.self = true, .response_status = g::AttendeeResponseStatus::needsAction},
      {.organizer = true, .optional = true, .response_status = g::AttendeeResponseStatus::accepted},
      {.organizer = true, .resource = true, .response_status = g::AttendeeResponseStatus::tentative},
      {.optional = true, .response_status = g::AttendeeResponseStatus::declined},
      {.response_status = g::AttendeeResponseStatus::unknown},
  });
  const std::vector<std::pair<S, R>> google_expected = {
      {S::pending, R::required}, {S::accepted, R::chair}, {S::tentative, R::nonparticipant},
      {S::declined, R::optional}, {S::pending, R::required}};
  ASSERT_EQ(google.size(), google_expected.size());
  for (std::size_t i = 0; i < google.size(); ++i)
    EXPECT_EQ(std::pair(google[i].status, google[i].role), google_expected[i]) << i;
  EXPECT_TRUE(google[0].is_current_user);

  auto with = [](std::optional<o::ResponseType> response, std::optional<o::AttendeeType> type) {
    return o::Attendee{.type = type, .status = o::ResponseStatus{.response = response}};
  };
  const auto outlook = calendar::map_outlook_attendees({
      with(o::ResponseType::none, o::AttendeeType::required), with(o::ResponseType::organizer, std::nullopt),
      with(o::ResponseType::tentativelyAccepted, o::AttendeeType::optional),
      with(o::ResponseType::declined, o::AttendeeType::resource), with(o::ResponseType::notResponded, o::AttendeeType::unknown),
      with(std::nullopt, std::nullopt)});
  const std::vector<std::pair<S, R>> outlook_expected = {
      {S::pending, R::required},  {S::accepted, R::required}, {S::tentative, R::optional},
      {S::declined, R::nonparticipant}, {S::pending, R::required}, {S::pending, R::required}};
  ASSERT_EQ(outlook.size(), outlook_expected.size());
  for (std::size_t i = 0; i < outlook.size(); ++i) {
    EXPECT_EQ(std::pair(outlook[i].status, outlook[i].role), outlook_expected[i]) << i;
    EXPECT_FALSE(outlook[i].is_current_user);
  }
}

TEST(EventMapping, GoogleEventsKeepTheirOffsetAndFindTheirLink) {
  auto page = json::from_text<api_client::google::ListEventsResponse>(R"({"items":[
    {"id":"g1","iCalUID":"u1","summary":"Sync","status":"cancelled","htmlLink":"https://calendar.example/g1",
     "start":{"dateTime":"2024-05-01T10:00:00-07:00","timeZone":"America/Los_Angeles"},"end":{"dateTime":"2024-05-01T17:30:00Z"},
     "location":"https://zoom.us/j/42","description":"https://meet.google.com/abc-defg-hij",
     "conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:+1"}]},
     "organizer":{"email":"o@example.com","self":true},"recurringEventId":"g0"},
    {"id":"g2","start":{"date":"2024-05-01"},"end":{"date":"2024-05-02"},"hangoutLink":"",
     "conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://meet.google.com/xyz-abcd-efg"}]}},
    {"id":"g3","conferenceData":{"entryPoints":[{"entryPointType":"more","uri":"x"},{"entryPointType":"video","uri":"v"}]}}]})");
  ASSERT_TRUE(page) << page.error().to_string();
  const auto events = calendar::map_google_events(page->items, "cal-1");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].status, ci::EventStatus::cancelled);
  EXPECT_EQ(events[0].started_at, "2024-05-01T10:00:00-07:00");
  EXPECT_EQ(events[0].ended_at, "2024-05-01T17:30:00+00:00");
  EXPECT_EQ(events[0].timezone, "America/Los_Angeles");
  EXPECT_EQ(events[0].meeting_link, "https://zoom.us/j/42");  // the location before the description
  EXPECT_EQ(events[0].organizer, (ci::EventPerson{std::nullopt, "o@example.com", true}));
  EXPECT_TRUE(events[0].has_recurrence_rules);
  EXPECT_EQ(events[0].raw, json::to_text(page->items[0]));
  EXPECT_EQ(events[0].calendar_id, "cal-1");
  EXPECT_EQ(events[1].started_at, "2024-05-01T00:00:00+00:00");
  EXPECT_EQ(events[1].ended_at, "2024-05-02T00:00:00+00:00");
  EXPECT_TRUE(events[1].is_all_day);
  EXPECT_EQ(events[1].meeting_link, "");  // hangoutLink as given, even empty
  EXPECT_EQ(events[1].title, "");
  EXPECT_EQ(events[1].external_id, "");
  EXPECT_EQ(events[2].meeting_link, "v");
  EXPECT_EQ(events[2].started_at, "");
  EXPECT_FALSE(events[2].is_all_day);
  EXPECT_EQ(events[2].timezone, std::nullopt);
}

TEST(EventMapping, GraphEventsInUtcWithTheirWindowsZoneKept) {
  auto page = json::from_text<api_client::outlook::ListEventsResponse>(R"({"value":[
    {"id":"o1","subject":"Plan","isCancelled":false,"showAs":"tentative","isOrganizer":true,
     "start":{"dateTime":"2024-05-01T10:00:00.0000000","timeZone":"Pacific Standard Time"},
     "end":{"dateTime":"2024-05-01T10:30:00.0000000","timeZone":"Pacific Standard Time"},
     "body":{"content":"<a href=\"https://teams.microsoft.com/l/meetup-join/19%3a1\">Join</a>"},
     "organizer":{},"seriesMasterId":"s1","attendees":[{"type":"optional","emailAddress":{"address":"b@example.com"}}]},
    {"id":"o2","isAllDay":true,"isCancelled":true,"start":{"dateTime":"2024-05-01T00:00:00.0000000","timeZone":"UTC"},
     "onlineMeeting":{"joinUrl":"https://teams.live.com/meet/1"}}]})");
  ASSERT_TRUE(page) << page.error().to_string();
  const auto events = calendar::map_outlook_events(page->value, "cal-2");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].started_at, "2024-05-01T17:00:00+00:00");
  EXPECT_EQ(events[0].ended_at, "2024-05-01T17:30:00+00:00");
  EXPECT_EQ(events[0].timezone, "Pacific Standard Time");
  EXPECT_EQ(events[0].status, ci::EventStatus::tentative);
  EXPECT_EQ(events[0].meeting_link, "https://teams.microsoft.com/l/meetup-join/19%3a1");
  EXPECT_EQ(events[0].organizer, (ci::EventPerson{std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(events[0].has_recurrence_rules);
  EXPECT_EQ(events[0].recurring_event_id, "s1");
  ASSERT_EQ(events[0].attendees.size(), 1u);
  EXPECT_EQ(events[0].attendees[0].role, ci::AttendeeRole::optional);
  EXPECT_EQ(events[1].started_at, "2024-05-01T00:00:00");
  EXPECT_EQ(events[1].ended_at, "");
  EXPECT_EQ(events[1].status, ci::EventStatus::cancelled);
  EXPECT_EQ(events[1].meeting_link, "https://teams.live.com/meet/1");
  EXPECT_EQ(events[1].raw, json::to_text(page->value[1]));
}

}  // namespace
