#pragma once
// Apple calendar items (as another platform's calendar store gives them) as `CalendarEvent`s, with
// the identity an occurrence keeps across reads and the identifiers older versions gave it. Nothing
// here calls this on Linux (the Apple provider is refused first); it is kept for the records' sake.
//
// Identity: "apple:v1:" + [calendar id, "uid" | "local", key without its "/RID=<seconds>" suffix,
// occurrence or null] as compact JSON; the occurrence is an all-day date in the item's zone, else
// "YYYY-MM-DDTHH:MM:SSZ". Items without a key keep their base identifier. Items of one identity merge
// (detached beats not, then the later modification, then cancelled, then the greater identifier).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <calendar-interface/records.hpp>
#include <json/datetime.hpp>
#include <json/schema.hpp>
#include <nlohmann/json.hpp>

namespace calendar {

enum class AppleEventStatus { None, Confirmed, Tentative, Canceled };
constexpr auto json_schema(json::tag<AppleEventStatus>) {
  using enum AppleEventStatus;
  return json::string_enum<AppleEventStatus>({{"None", None}, {"Confirmed", Confirmed}, {"Tentative", Tentative}, {"Canceled", Canceled}});
}
enum class AppleParticipantRole { Unknown, Required, Optional, Chair, NonParticipant };
constexpr auto json_schema(json::tag<AppleParticipantRole>) {
  using enum AppleParticipantRole;
  return json::string_enum<AppleParticipantRole>(
      {{"Unknown", Unknown}, {"Required", Required}, {"Optional", Optional}, {"Chair", Chair}, {"NonParticipant", NonParticipant}});
}
enum class AppleParticipantStatus { Unknown, Pending, Accepted, Declined, Tentative, Delegated, Completed, InProgress };
constexpr auto json_schema(json::tag<AppleParticipantStatus>) {
  using enum AppleParticipantStatus;
  return json::string_enum<AppleParticipantStatus>({{"Unknown", Unknown},
                                                    {"Pending", Pending},
                                                    {"Accepted", Accepted},
                                                    {"Declined", Declined},
                                                    {"Tentative", Tentative},
                                                    {"Delegated", Delegated},
                                                    {"Completed", Completed},
                                                    {"InProgress", InProgress}});
}

struct AppleParticipant {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_current_user = false;
  AppleParticipantRole role = AppleParticipantRole::Unknown;
  std::string participant_type;
  AppleParticipantStatus status = AppleParticipantStatus::Unknown;
  std::optional<std::string> url;
  std::optional<std::string> contact;
};
constexpr auto json_schema(json::tag<AppleParticipant>) {
  using P = AppleParticipant;
  return json::record<P>("AppleParticipant", json::field("name", &P::name), json::field("email", &P::email),
                         json::field("is_current_user", &P::is_current_user), json::field("role", &P::role),
                         json::field("participant_type", &P::participant_type), json::field("status", &P::status),
                         json::field("url", &P::url), json::field("contact", &P::contact));
}

struct AppleCalendarRef {
  std::string id;
  std::string title;
};
constexpr auto json_schema(json::tag<AppleCalendarRef>) {
  return json::record<AppleCalendarRef>("AppleCalendarRef", json::field("id", &AppleCalendarRef::id),
                                        json::field("title", &AppleCalendarRef::title));
}

struct AppleRecurrence {
  std::string series_identifier;
  bool has_recurrence_rules = false;
  nlohmann::json occurrence;  // copied into `raw` only
  nlohmann::json rules;
};
constexpr auto json_schema(json::tag<AppleRecurrence>) {
  using R = AppleRecurrence;
  return json::record<R>("AppleRecurrence", json::field("series_identifier", &R::series_identifier),
                         json::field("has_recurrence_rules", &R::has_recurrence_rules),
                         json::field("occurrence", &R::occurrence), json::field("rules", &R::rules));
}

struct AppleEvent {
  std::string event_identifier;
  std::string calendar_item_identifier;
  std::string external_identifier;
  AppleCalendarRef calendar;
  std::string title;
  std::optional<std::string> location;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::optional<json::UtcDateTime> creation_date;
  std::optional<json::UtcDateTime> last_modified_date;
  std::optional<std::string> time_zone;
  json::UtcDateTime start_date;
  json::UtcDateTime end_date;
  bool is_all_day = false;
  std::string availability;
  AppleEventStatus status = AppleEventStatus::None;
  bool has_alarms = false;
  bool has_attendees = false;
  bool has_notes = false;
  bool has_recurrence_rules = false;
  std::optional<AppleParticipant> organizer;
  std::vector<AppleParticipant> attendees;
  std::optional<nlohmann::json> structured_location;  // title, geo, radius: copied into `raw` only
  std::optional<AppleRecurrence> recurrence;
  std::optional<json::UtcDateTime> occurrence_date;  // the original start of this occurrence
  bool is_detached = false;
  std::vector<nlohmann::json> alarms;
  std::optional<std::string> birthday_contact_identifier;
  bool is_birthday = false;
};
constexpr auto json_schema(json::tag<AppleEvent>) {
  using E = AppleEvent;
  return json::record<E>(
      "AppleEvent", json::field("event_identifier", &E::event_identifier),
      json::field("calendar_item_identifier", &E::calendar_item_identifier),
      json::field("external_identifier", &E::external_identifier), json::field("calendar", &E::calendar),
      json::field("title", &E::title), json::field("location", &E::location), json::field("url", &E::url),
      json::field("notes", &E::notes), json::field("creation_date", &E::creation_date),
      json::field("last_modified_date", &E::last_modified_date), json::field("time_zone", &E::time_zone),
      json::field("start_date", &E::start_date), json::field("end_date", &E::end_date),
      json::field("is_all_day", &E::is_all_day), json::field("availability", &E::availability),
      json::field("status", &E::status), json::field("has_alarms", &E::has_alarms),
      json::field("has_attendees", &E::has_attendees), json::field("has_notes", &E::has_notes),
      json::field("has_recurrence_rules", &E::has_recurrence_rules), json::field("organizer", &E::organizer),
      json::field("attendees", &E::attendees), json::field("structured_location", &E::structured_location),
      json::field("recurrence", &E::recurrence), json::field("occurrence_date", &E::occurrence_date),
      json::field("is_detached", &E::is_detached), json::field("alarms", &E::alarms),
      json::field("birthday_contact_identifier", &E::birthday_contact_identifier),
      json::field("is_birthday", &E::is_birthday));
}

// The identifier without the "/RID=<occurrence seconds>" suffix of the item's occurrence_date (only for
// recurring or detached items that have one).
std::string strip_recurrence_id_suffix(const std::string& identifier, const AppleEvent& event);

// The identity and the identifiers older versions gave the same occurrence (sorted, no repeats).
std::pair<std::string, std::vector<std::string>> apple_event_identity(const AppleEvent& event);

// One CalendarEvent per identity, in ascending byte order of `id`.
std::vector<calendar_interface::CalendarEvent> map_apple_events(std::vector<AppleEvent> events);

}  // namespace calendar
