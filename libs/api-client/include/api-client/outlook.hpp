#pragma once
// Microsoft Graph's calendar records as the house cloud API passes them through: the calendar list and
// the event list with everything they nest. Read by the cloud API's rules (libs/json); every value set
// is open: an unlisted string reads as `unknown`, or as `other` in the two sets that list "unknown"
// themselves (`ShowAs`, `OnlineMeetingProvider`). Written back (json::to_text) with every key in
// declared order and null for what is absent; an event's start and end stay the text that came.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api-client/record_fields.hpp"

namespace api_client::outlook {

using Text = std::optional<std::string>;
using Flag = std::optional<bool>;
using Int = std::optional<std::int32_t>;
using Number = std::optional<double>;

// ---- value sets

enum class Importance { low, normal, high, unknown };
enum class Sensitivity { normal, personal, private_, confidential, unknown };
enum class ShowAs { free, tentative, busy, oof, workingElsewhere, unknown, other };
enum class EventType { singleInstance, occurrence, exception, seriesMaster, unknown };
enum class OnlineMeetingProvider { teamsForBusiness, skypeForBusiness, skypeForConsumer, unknown, other };
enum class OutlookCalendarColor {
  auto_, lightBlue, lightGreen, lightOrange, lightGray, lightYellow, lightTeal, lightPink, lightBrown, lightRed, maxColor, unknown
};
enum class LocationType {
  default_, conferenceRoom, homeAddress, businessAddress, geoCoordinates, streetAddress, hotel, restaurant, localBusiness,
  postalAddress, unknown
};
enum class AttendeeType { required, optional, resource, unknown };
enum class ResponseType { none, organizer, tentativelyAccepted, accepted, declined, notResponded, unknown };
enum class RecurrencePatternType { daily, weekly, absoluteMonthly, relativeMonthly, absoluteYearly, relativeYearly, unknown };
enum class DayOfWeek { sunday, monday, tuesday, wednesday, thursday, friday, saturday, unknown };
enum class WeekIndex { first, second, third, fourth, last, unknown };
enum class RecurrenceRangeType { endDate, noEnd, numbered, unknown };
enum class BodyType { text, html, unknown };

constexpr auto json_schema(json::tag<Importance>) {
  using enum Importance;
  return json::string_enum<Importance>({{"low", low}, {"normal", normal}, {"high", high}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<Sensitivity>) {
  using enum Sensitivity;
  return json::string_enum<Sensitivity>({{"normal", normal},
                                         {"personal", personal},
                                         {"private", private_},
                                         {"confidential", confidential},
                                         {"unknown", unknown}})
      .catch_all(unknown);
}
// "unknown" is a value of its own here; every unlisted string (also "other") is `other`.
constexpr auto json_schema(json::tag<ShowAs>) {
  using enum ShowAs;
  return json::string_enum<ShowAs>({{"free", free},
                                    {"tentative", tentative},
                                    {"busy", busy},
                                    {"oof", oof},
                                    {"workingElsewhere", workingElsewhere},
                                    {"unknown", unknown},
                                    {"other", other}})
      .catch_all(other);
}
constexpr auto json_schema(json::tag<EventType>) {
  using enum EventType;
  return json::string_enum<EventType>({{"singleInstance", singleInstance},
                                       {"occurrence", occurrence},
                                       {"exception", exception},
                                       {"seriesMaster", seriesMaster},
                                       {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<OnlineMeetingProvider>) {
  using enum OnlineMeetingProvider;
  return json::string_enum<OnlineMeetingProvider>({{"teamsForBusiness", teamsForBusiness},
                                                   {"skypeForBusiness", skypeForBusiness},
                                                   {"skypeForConsumer", skypeForConsumer},
                                                   {"unknown", unknown},
                                                   {"other", other}})
      .catch_all(other);
}
constexpr auto json_schema(json::tag<OutlookCalendarColor>) {
  using enum OutlookCalendarColor;
  return json::string_enum<OutlookCalendarColor>({{"auto", auto_},
                                                  {"lightBlue", lightBlue},
                                                  {"lightGreen", lightGreen},
                                                  {"lightOrange", lightOrange},
                                                  {"lightGray", lightGray},
                                                  {"lightYellow", lightYellow},
                                                  {"lightTeal", lightTeal},
                                                  {"lightPink", lightPink},
                                                  {"lightBrown", lightBrown},
                                                  {"lightRed", lightRed},
                                                  {"maxColor", maxColor},
                                                  {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<LocationType>) {
  using enum LocationType;
  return json::string_enum<LocationType>({{"default", default_},
                                          {"conferenceRoom", conferenceRoom},
                                          {"homeAddress", homeAddress},
                                          {"businessAddress", businessAddress},
                                          {"geoCoordinates", geoCoordinates},
                                          {"streetAddress", streetAddress},
                                          {"hotel", hotel},
                                          {"restaurant", restaurant},
                                          {"localBusiness", localBusiness},
                                          {"postalAddress", postalAddress},
                                          {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<AttendeeType>) {
  using enum AttendeeType;
  return json::string_enum<AttendeeType>(
             {{"required", required}, {"optional", optional}, {"resource", resource}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<ResponseType>) {
  using enum ResponseType;
  return json::string_enum<ResponseType>({{"none", none},
                                          {"organizer", organizer},
                                          {"tentativelyAccepted", tentativelyAccepted},
                                          {"accepted", accepted},
                                          {"declined", declined},
                                          {"notResponded", notResponded},
                                          {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<RecurrencePatternType>) {
  using enum RecurrencePatternType;
  return json::string_enum<RecurrencePatternType>({{"daily", daily},
                                                   {"weekly", weekly},
                                                   {"absoluteMonthly", absoluteMonthly},
                                                   {"relativeMonthly", relativeMonthly},
                                                   {"absoluteYearly", absoluteYearly},
                                                   {"relativeYearly", relativeYearly},
                                                   {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<DayOfWeek>) {
  using enum DayOfWeek;
  return json::string_enum<DayOfWeek>({{"sunday", sunday},
                                       {"monday", monday},
                                       {"tuesday", tuesday},
                                       {"wednesday", wednesday},
                                       {"thursday", thursday},
                                       {"friday", friday},
                                       {"saturday", saturday},
                                       {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<WeekIndex>) {
  using enum WeekIndex;
  return json::string_enum<WeekIndex>(
             {{"first", first}, {"second", second}, {"third", third}, {"fourth", fourth}, {"last", last}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<RecurrenceRangeType>) {
  using enum RecurrenceRangeType;
  return json::string_enum<RecurrenceRangeType>(
             {{"endDate", endDate}, {"noEnd", noEnd}, {"numbered", numbered}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<BodyType>) {
  using enum BodyType;
  return json::string_enum<BodyType>({{"text", text}, {"html", html}, {"unknown", unknown}}).catch_all(unknown);
}

// ---- people

struct EmailAddress {
  Text name;
  Text address;
  bool operator==(const EmailAddress&) const = default;
};
constexpr auto json_schema(json::tag<EmailAddress>) {
  return json::record<EmailAddress>("EmailAddress", optional_field("name", &EmailAddress::name),
                                    optional_field("address", &EmailAddress::address));
}

struct Recipient {
  std::optional<EmailAddress> email_address;
  bool operator==(const Recipient&) const = default;
};
constexpr auto json_schema(json::tag<Recipient>) {
  return json::record<Recipient>("Recipient", optional_field("emailAddress", &Recipient::email_address));
}

struct ResponseStatus {
  std::optional<ResponseType> response;
  std::optional<json::UtcDateTime> time;
  bool operator==(const ResponseStatus&) const = default;
};
constexpr auto json_schema(json::tag<ResponseStatus>) {
  return json::record<ResponseStatus>("ResponseStatus", optional_field("response", &ResponseStatus::response),
                                      optional_field("time", &ResponseStatus::time));
}

struct Attendee {
  std::optional<AttendeeType> type;
  std::optional<ResponseStatus> status;
  std::optional<EmailAddress> email_address;
  bool operator==(const Attendee&) const = default;
};
constexpr auto json_schema(json::tag<Attendee>) {
  return json::record<Attendee>("Attendee", optional_field("type", &Attendee::type),
                                optional_field("status", &Attendee::status),
                                optional_field("emailAddress", &Attendee::email_address));
}

// ---- the calendar

struct Calendar {
  std::string id;
  Text name;
  std::optional<OutlookCalendarColor> color;
  Text hex_color;
  Flag is_default_calendar;
  Text change_key;
  Flag can_share;
  Flag can_view_private_items;
  Flag can_edit;
  Flag is_removable;
  Flag is_tallying_responses;
  std::optional<EmailAddress> owner;
  std::optional<OnlineMeetingProvider> default_online_meeting_provider;
  std::optional<std::vector<OnlineMeetingProvider>> allowed_online_meeting_providers;
  bool operator==(const Calendar&) const = default;
};
constexpr auto json_schema(json::tag<Calendar>) {
  using C = Calendar;
  return json::record<C>(
      "Calendar", json::field("id", &C::id), optional_field("name", &C::name), optional_field("color", &C::color),
      optional_field("hexColor", &C::hex_color), optional_field("isDefaultCalendar", &C::is_default_calendar),
      optional_field("changeKey", &C::change_key), optional_field("canShare", &C::can_share),
      optional_field("canViewPrivateItems", &C::can_view_private_items), optional_field("canEdit", &C::can_edit),
      optional_field("isRemovable", &C::is_removable), optional_field("isTallyingResponses", &C::is_tallying_responses),
      optional_field("owner", &C::owner),
      optional_field("defaultOnlineMeetingProvider", &C::default_online_meeting_provider),
      optional_field("allowedOnlineMeetingProviders", &C::allowed_online_meeting_providers));
}

// ---- location, recurrence, online meeting, body, times

struct PhysicalAddress {
  Text street;
  Text city;
  Text state;
  Text country_or_region;
  Text postal_code;
  bool operator==(const PhysicalAddress&) const = default;
};
constexpr auto json_schema(json::tag<PhysicalAddress>) {
  using P = PhysicalAddress;
  return json::record<P>("PhysicalAddress", optional_field("street", &P::street), optional_field("city", &P::city),
                         optional_field("state", &P::state), optional_field("countryOrRegion", &P::country_or_region),
                         optional_field("postalCode", &P::postal_code));
}

struct OutlookGeoCoordinates {
  Number latitude;
  Number longitude;
  Number accuracy;
  Number altitude;
  Number altitude_accuracy;
  bool operator==(const OutlookGeoCoordinates&) const = default;
};
constexpr auto json_schema(json::tag<OutlookGeoCoordinates>) {
  using G = OutlookGeoCoordinates;
  return json::record<G>("OutlookGeoCoordinates", optional_field("latitude", &G::latitude),
                         optional_field("longitude", &G::longitude), optional_field("accuracy", &G::accuracy),
                         optional_field("altitude", &G::altitude), optional_field("altitudeAccuracy", &G::altitude_accuracy));
}

struct Location {
  Text display_name;
  std::optional<LocationType> location_type;
  Text unique_id;
  Text unique_id_type;
  std::optional<PhysicalAddress> address;
  std::optional<OutlookGeoCoordinates> coordinates;
  bool operator==(const Location&) const = default;
};
constexpr auto json_schema(json::tag<Location>) {
  using L = Location;
  return json::record<L>("Location", optional_field("displayName", &L::display_name),
                         optional_field("locationType", &L::location_type), optional_field("uniqueId", &L::unique_id),
                         optional_field("uniqueIdType", &L::unique_id_type), optional_field("address", &L::address),
                         optional_field("coordinates", &L::coordinates));
}

struct OnlineMeetingInfo {
  Text join_url;
  Text conference_id;
  Text toll_number;
  std::optional<std::vector<std::string>> toll_free_numbers;
  Text quick_dial;
  bool operator==(const OnlineMeetingInfo&) const = default;
};
constexpr auto json_schema(json::tag<OnlineMeetingInfo>) {
  using O = OnlineMeetingInfo;
  return json::record<O>("OnlineMeetingInfo", optional_field("joinUrl", &O::join_url),
                         optional_field("conferenceId", &O::conference_id), optional_field("tollNumber", &O::toll_number),
                         optional_field("tollFreeNumbers", &O::toll_free_numbers), optional_field("quickDial", &O::quick_dial));
}

struct RecurrencePattern {
  std::optional<RecurrencePatternType> type;
  Int interval;
  Int month;
  Int day_of_month;
  std::optional<std::vector<DayOfWeek>> days_of_week;
  std::optional<DayOfWeek> first_day_of_week;
  std::optional<WeekIndex> index;
  bool operator==(const RecurrencePattern&) const = default;
};
constexpr auto json_schema(json::tag<RecurrencePattern>) {
  using R = RecurrencePattern;
  return json::record<R>("RecurrencePattern", optional_field("type", &R::type), optional_field("interval", &R::interval),
                         optional_field("month", &R::month), optional_field("dayOfMonth", &R::day_of_month),
                         optional_field("daysOfWeek", &R::days_of_week),
                         optional_field("firstDayOfWeek", &R::first_day_of_week), optional_field("index", &R::index));
}

struct RecurrenceRange {
  std::optional<RecurrenceRangeType> type;
  Text start_date;
  Text end_date;
  Text recurrence_time_zone;
  Int number_of_occurrences;
  bool operator==(const RecurrenceRange&) const = default;
};
constexpr auto json_schema(json::tag<RecurrenceRange>) {
  using R = RecurrenceRange;
  return json::record<R>("RecurrenceRange", optional_field("type", &R::type), optional_field("startDate", &R::start_date),
                         optional_field("endDate", &R::end_date),
                         optional_field("recurrenceTimeZone", &R::recurrence_time_zone),
                         optional_field("numberOfOccurrences", &R::number_of_occurrences));
}

struct PatternedRecurrence {
  std::optional<RecurrencePattern> pattern;
  std::optional<RecurrenceRange> range;
  bool operator==(const PatternedRecurrence&) const = default;
};
constexpr auto json_schema(json::tag<PatternedRecurrence>) {
  return json::record<PatternedRecurrence>("PatternedRecurrence", optional_field("pattern", &PatternedRecurrence::pattern),
                                           optional_field("range", &PatternedRecurrence::range));
}

struct ItemBody {
  std::optional<BodyType> content_type;
  Text content;
  bool operator==(const ItemBody&) const = default;
};
constexpr auto json_schema(json::tag<ItemBody>) {
  return json::record<ItemBody>("ItemBody", optional_field("contentType", &ItemBody::content_type),
                                optional_field("content", &ItemBody::content));
}

// A local wall-clock time and the zone it is in, as Graph sends them: the text is kept, not parsed.
struct DateTimeTimeZone {
  std::string date_time;
  Text time_zone;
  bool operator==(const DateTimeTimeZone&) const = default;
};
constexpr auto json_schema(json::tag<DateTimeTimeZone>) {
  return json::record<DateTimeTimeZone>("DateTimeTimeZone", json::field("dateTime", &DateTimeTimeZone::date_time),
                                        optional_field("timeZone", &DateTimeTimeZone::time_zone));
}

// ---- the event

struct Event {
  std::string id;
  Text i_cal_uid;
  Text subject;
  std::optional<ItemBody> body;
  Text body_preview;
  std::optional<DateTimeTimeZone> start;
  std::optional<DateTimeTimeZone> end;
  std::optional<Location> location;
  std::optional<std::vector<Location>> locations;
  std::optional<std::vector<Attendee>> attendees;
  std::optional<Recipient> organizer;
  Flag is_all_day;
  Flag is_cancelled;
  Flag is_organizer;
  Flag is_draft;
  Flag is_online_meeting;
  Flag is_reminder_on;
  Flag response_requested;
  Flag has_attachments;
  std::optional<Importance> importance;
  std::optional<Sensitivity> sensitivity;
  std::optional<ShowAs> show_as;
  std::optional<EventType> type;
  std::optional<std::vector<std::string>> categories;
  Text web_link;
  Text online_meeting_url;
  std::optional<OnlineMeetingProvider> online_meeting_provider;
  std::optional<OnlineMeetingInfo> online_meeting;
  std::optional<PatternedRecurrence> recurrence;
  Text series_master_id;
  std::optional<ResponseStatus> response_status;
  Int reminder_minutes_before_start;
  Flag allow_new_time_proposals;
  Flag hide_attendees;
  Text change_key;
  std::optional<json::UtcDateTime> created_date_time;
  std::optional<json::UtcDateTime> last_modified_date_time;
  Text original_start_time_zone;
  Text original_end_time_zone;
  Text transaction_id;
  bool operator==(const Event&) const = default;
};
constexpr auto json_schema(json::tag<Event>) {
  using E = Event;
  return json::record<E>(
      "Event", json::field("id", &E::id), optional_field("iCalUId", &E::i_cal_uid), optional_field("subject", &E::subject),
      optional_field("body", &E::body), optional_field("bodyPreview", &E::body_preview), optional_field("start", &E::start),
      optional_field("end", &E::end), optional_field("location", &E::location), optional_field("locations", &E::locations),
      optional_field("attendees", &E::attendees), optional_field("organizer", &E::organizer),
      optional_field("isAllDay", &E::is_all_day), optional_field("isCancelled", &E::is_cancelled),
      optional_field("isOrganizer", &E::is_organizer), optional_field("isDraft", &E::is_draft),
      optional_field("isOnlineMeeting", &E::is_online_meeting), optional_field("isReminderOn", &E::is_reminder_on),
      optional_field("responseRequested", &E::response_requested), optional_field("hasAttachments", &E::has_attachments),
      optional_field("importance", &E::importance), optional_field("sensitivity", &E::sensitivity),
      optional_field("showAs", &E::show_as), optional_field("type", &E::type), optional_field("categories", &E::categories),
      optional_field("webLink", &E::web_link), optional_field("onlineMeetingUrl", &E::online_meeting_url),
      optional_field("onlineMeetingProvider", &E::online_meeting_provider),
      optional_field("onlineMeeting", &E::online_meeting), optional_field("recurrence", &E::recurrence),
      optional_field("seriesMasterId", &E::series_master_id), optional_field("responseStatus", &E::response_status),
      optional_field("reminderMinutesBeforeStart", &E::reminder_minutes_before_start),
      optional_field("allowNewTimeProposals", &E::allow_new_time_proposals),
      optional_field("hideAttendees", &E::hide_attendees), optional_field("changeKey", &E::change_key),
      optional_field("createdDateTime", &E::created_date_time),
      optional_field("lastModifiedDateTime", &E::last_modified_date_time),
      optional_field("originalStartTimeZone", &E::original_start_time_zone),
      optional_field("originalEndTimeZone", &E::original_end_time_zone),
      optional_field("transactionId", &E::transaction_id));
}

// ---- the list replies ("@odata.nextLink" is handed on as it came)

struct ListCalendarsResponse {
  Text odata_context;
  Text odata_next_link;
  std::vector<Calendar> value;  // absent: none; null is refused
  bool operator==(const ListCalendarsResponse&) const = default;
};
constexpr auto json_schema(json::tag<ListCalendarsResponse>) {
  using L = ListCalendarsResponse;
  return json::record<L>("ListCalendarsResponse", optional_field("@odata.context", &L::odata_context),
                         optional_field("@odata.nextLink", &L::odata_next_link), optional_field("value", &L::value));
}

struct ListEventsResponse {
  Text odata_context;
  Text odata_next_link;
  std::vector<Event> value;  // absent: none; null is refused
  bool operator==(const ListEventsResponse&) const = default;
};
constexpr auto json_schema(json::tag<ListEventsResponse>) {
  using L = ListEventsResponse;
  return json::record<L>("ListEventsResponse", optional_field("@odata.context", &L::odata_context),
                         optional_field("@odata.nextLink", &L::odata_next_link), optional_field("value", &L::value));
}

}  // namespace api_client::outlook
