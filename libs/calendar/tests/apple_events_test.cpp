#include <gtest/gtest.h>

#include <calendar/apple_events.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

using namespace std::chrono;
using calendar::AppleEvent;
using calendar::AppleEventStatus;

json::UtcDateTime at(sys_seconds time) { return {json::UtcTime(time)}; }

// 2024-03-04T09:00:00Z is 731 235 600 seconds after 2001-01-01.
const sys_seconds kMonday = sys_days(2024y / March / 4) + 9h;
const std::string kRid = "/RID=731235600";

AppleEvent single() {
  AppleEvent e;
  e.event_identifier = "EV1";
  e.calendar_item_identifier = "LOCAL1";
  e.external_identifier = "UID1";
  e.calendar = {"cal", "Home"};
  e.title = "Sync";
  e.time_zone = "Europe/Berlin";
  e.start_date = at(kMonday);
  e.end_date = at(kMonday + 30min);
  return e;
}

TEST(AppleEvents, IdentitiesFromCalendarUidAndOccurrence) {
  auto e = single();
  EXPECT_EQ(calendar::apple_event_identity(e),
            std::pair(std::string(R"(apple:v1:["cal","uid","UID1",null])"), std::vector<std::string>{"EV1"}));
  e.external_identifier = "";
  EXPECT_EQ(calendar::apple_event_identity(e).first, R"(apple:v1:["cal","local","LOCAL1",null])");
  e.calendar_item_identifier = "";
  EXPECT_EQ(calendar::apple_event_identity(e), std::pair(std::string("EV1"), std::vector<std::string>{}));

  // An occurrence of a recurring timed event, its key carrying the occurrence's suffix.
  auto r = single();
  r.has_recurrence_rules = true;
  r.event_identifier = "EV1" + kRid;
  r.external_identifier = "UID1" + kRid;
  r.occurrence_date = at(kMonday);
  const auto [id, legacy] = calendar::apple_event_identity(r);
  EXPECT_EQ(id, R"(apple:v1:["cal","uid","UID1","2024-03-04T09:00:00Z"])");
  EXPECT_EQ(legacy, (std::vector<std::string>{"EV1/RID=731235600", "EV1/RID=731235600:2024-03-04", "EV1:2024-03-04"}));
  r.is_all_day = true;
  EXPECT_EQ(calendar::apple_event_identity(r).first, R"(apple:v1:["cal","uid","UID1","2024-03-04"])");

  auto no_occurrence = single();
  no_occurrence.has_recurrence_rules = true;
  EXPECT_EQ(calendar::apple_event_identity(no_occurrence), std::pair(std::string("EV1:2024-03-04"), std::vector<std::string>{}));
}

TEST(AppleEvents, MappedMergedByIdentityAndOrderedById) {
  auto plain = single();
  plain.notes = "Join https://meet.google.com/abc-defg-hij";
  plain.status = AppleEventStatus::None;
  plain.organizer = calendar::AppleParticipant{.name = "Ann", .is_current_user = true};
  plain.attendees = {{.email = "b@example.com", .role = calendar::AppleParticipantRole::Unknown,
                      .status = calendar::AppleParticipantStatus::Delegated}};
  auto detached = single();
  detached.event_identifier = "EV0";
  detached.is_detached = true;
  detached.occurrence_date = std::nullopt;  // keeps the base identity "EV0"
  auto later = single();
  later.external_identifier = "";
  later.calendar_item_identifier = "";
  later.event_identifier = "A";
  auto twin = later;
  twin.status = AppleEventStatus::Canceled;

  const auto events = calendar::map_apple_events({plain, detached, later, twin});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id, "A");
  EXPECT_EQ(events[0].status, calendar_interface::EventStatus::cancelled);  // same date: the cancelled one stays
  EXPECT_EQ(events[1].id, "EV0");
  EXPECT_EQ(events[2].id, R"(apple:v1:["cal","uid","UID1",null])");
  EXPECT_EQ(events[2].status, calendar_interface::EventStatus::confirmed);
  EXPECT_EQ(events[2].meeting_link, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(events[2].started_at, "2024-03-04T09:00:00+00:00");
  EXPECT_EQ(events[2].attendees.at(0).status, calendar_interface::AttendeeStatus::accepted);
  EXPECT_EQ(events[2].attendees.at(0).role, calendar_interface::AttendeeRole::required);
  EXPECT_EQ(events[2].raw, json::to_text(plain));

  // One identity, one detached item: the detached one, with both items' old identifiers.
  auto a = single();
  a.event_identifier = "X1";
  auto b = single();
  b.event_identifier = "X2";
  b.is_detached = true;
  b.occurrence_date = at(kMonday);
  b.title = "Moved";
  b.external_identifier = "UID1";
  // a, an occurrence of the series, has the same identity as b, which was moved on its own.
  a.has_recurrence_rules = true;
  a.occurrence_date = at(kMonday);
  const auto merged = calendar::map_apple_events({b, a});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].title, "Moved");
  EXPECT_EQ(merged[0].legacy_ids, (std::vector<std::string>{"X1" + kRid, "X1" + kRid + ":2024-03-04", "X1:2024-03-04", "X2"}));
}

}  // namespace
