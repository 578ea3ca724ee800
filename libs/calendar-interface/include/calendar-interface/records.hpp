#pragma once
// The provider-neutral calendar records the calendar plugin exchanges with the front end. Written
// records (`CalendarEvent`, `EventPerson`, `EventAttendee`, `CalendarListItem`, `ProviderConnectionIds`)
// are compact JSON objects with every key in the order below, null for an absent value, [] for an
// empty list. Read records: `EventFilter` (its times RFC 3339 with an offset, held in UTC) and
// `CalendarProviderType` ("apple", "google", "outlook", exactly).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/datetime.hpp>
#include <json/schema.hpp>

namespace calendar_interface {

enum class CalendarProviderType { apple, google, outlook };
constexpr auto json_schema(json::tag<CalendarProviderType>) {
  using enum CalendarProviderType;
  return json::string_enum<CalendarProviderType>({{"apple", apple}, {"google", google}, {"outlook", outlook}});
}
// "Apple", "Google", "Outlook": the provider as messages show it.
std::string_view display_name(CalendarProviderType provider);

// Which events to list: the window [from, to] of one calendar.
struct EventFilter {
  json::UtcDateTime from;
  json::UtcDateTime to;
  std::string calendar_tracking_id;  // the `id` of a CalendarListItem
  bool operator==(const EventFilter&) const = default;
};
constexpr auto json_schema(json::tag<EventFilter>) {
  return json::record<EventFilter>("EventFilter", json::field("from", &EventFilter::from),
                                   json::field("to", &EventFilter::to),
                                   json::field("calendar_tracking_id", &EventFilter::calendar_tracking_id));
}

struct CalendarListItem {
  CalendarProviderType provider{};
  std::string id;
  std::string title;
  std::optional<std::string> source;
  std::optional<std::string> color;
  std::optional<bool> is_primary;
  std::optional<bool> can_edit;
  std::string raw;  // the provider's record as JSON text
  bool operator==(const CalendarListItem&) const = default;
};
constexpr auto json_schema(json::tag<CalendarListItem>) {
  using C = CalendarListItem;
  return json::record<C>("CalendarListItem", json::field("provider", &C::provider), json::field("id", &C::id),
                         json::field("title", &C::title), json::field("source", &C::source), json::field("color", &C::color),
                         json::field("is_primary", &C::is_primary), json::field("can_edit", &C::can_edit),
                         json::field("raw", &C::raw));
}

enum class EventStatus { confirmed, tentative, cancelled };
constexpr auto json_schema(json::tag<EventStatus>) {
  using enum EventStatus;
  return json::string_enum<EventStatus>({{"confirmed", confirmed}, {"tentative", tentative}, {"cancelled", cancelled}});
}

enum class AttendeeStatus { pending, accepted, tentative, declined };
constexpr auto json_schema(json::tag<AttendeeStatus>) {
  using enum AttendeeStatus;
  return json::string_enum<AttendeeStatus>(
      {{"pending", pending}, {"accepted", accepted}, {"tentative", tentative}, {"declined", declined}});
}

enum class AttendeeRole { chair, required, optional, nonparticipant };
constexpr auto json_schema(json::tag<AttendeeRole>) {
  using enum AttendeeRole;
  return json::string_enum<AttendeeRole>(
      {{"chair", chair}, {"required", required}, {"optional", optional}, {"nonparticipant", nonparticipant}});
}

struct EventPerson {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_current_user = false;
  bool operator==(const EventPerson&) const = default;
};
constexpr auto json_schema(json::tag<EventPerson>) {
  return json::record<EventPerson>("EventPerson", json::field("name", &EventPerson::name),
                                   json::field("email", &EventPerson::email),
                                   json::field("is_current_user", &EventPerson::is_current_user));
}

struct EventAttendee {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_current_user = false;
  AttendeeStatus status = AttendeeStatus::pending;
  AttendeeRole role = AttendeeRole::required;
  bool operator==(const EventAttendee&) const = default;
};
constexpr auto json_schema(json::tag<EventAttendee>) {
  using A = EventAttendee;
  return json::record<A>("EventAttendee", json::field("name", &A::name), json::field("email", &A::email),
                         json::field("is_current_user", &A::is_current_user), json::field("status", &A::status),
                         json::field("role", &A::role));
}

struct CalendarEvent {
  CalendarProviderType provider{};
  std::string id;
  std::vector<std::string> legacy_ids;
  std::string calendar_id;
  std::string external_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<std::string> url;
  std::optional<std::string> meeting_link;
  std::string started_at;
  std::string ended_at;
  std::optional<std::string> timezone;
  bool is_all_day = false;
  EventStatus status = EventStatus::confirmed;
  std::optional<EventPerson> organizer;
  std::vector<EventAttendee> attendees;
  bool has_recurrence_rules = false;
  std::optional<std::string> recurring_event_id;
  std::string raw;  // the provider's record as JSON text
  bool operator==(const CalendarEvent&) const = default;
};
constexpr auto json_schema(json::tag<CalendarEvent>) {
  using E = CalendarEvent;
  return json::record<E>(
      "CalendarEvent", json::field("provider", &E::provider), json::field("id", &E::id),
      json::field("legacy_ids", &E::legacy_ids), json::field("calendar_id", &E::calendar_id),
      json::field("external_id", &E::external_id), json::field("title", &E::title),
      json::field("description", &E::description), json::field("location", &E::location), json::field("url", &E::url),
      json::field("meeting_link", &E::meeting_link), json::field("started_at", &E::started_at),
      json::field("ended_at", &E::ended_at), json::field("timezone", &E::timezone), json::field("is_all_day", &E::is_all_day),
      json::field("status", &E::status), json::field("organizer", &E::organizer), json::field("attendees", &E::attendees),
      json::field("has_recurrence_rules", &E::has_recurrence_rules),
      json::field("recurring_event_id", &E::recurring_event_id), json::field("raw", &E::raw));
}

// The answer of list_connection_ids, one per provider.
struct ProviderConnectionIds {
  CalendarProviderType provider{};
  std::vector<std::string> connection_ids;
  bool operator==(const ProviderConnectionIds&) const = default;
};
constexpr auto json_schema(json::tag<ProviderConnectionIds>) {
  return json::record<ProviderConnectionIds>("ProviderConnectionIds",
                                             json::field("provider", &ProviderConnectionIds::provider),
                                             json::field("connection_ids", &ProviderConnectionIds::connection_ids));
}

}  // namespace calendar_interface
