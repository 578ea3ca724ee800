#pragma once
// Google Calendar's own records as the house cloud API passes them through: the calendar list and
// the event list with everything they nest. Read by the cloud API's rules (libs/json: exact keys,
// unknown keys skipped, a repeated key refused, object or array form, 32-bit integers); every value
// set is open, an unlisted string reading as `unknown`. Written back (json::to_text) with every key
// in declared order, null for what is absent, times in UTC with "Z" (start and end keep their offset).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api-client/record_fields.hpp"

namespace api_client::google {

using Text = std::optional<std::string>;
using Flag = std::optional<bool>;
using Int = std::optional<std::int32_t>;
using TextMap = std::map<std::string, std::string>;

// ---- value sets

enum class AttendeeResponseStatus { needsAction, declined, tentative, accepted, unknown };
enum class NotificationMethod { email, unknown };
enum class NotificationType { eventCreation, eventChange, eventCancellation, eventResponse, agenda, unknown };
enum class ConferenceSolutionType { addOn, hangoutsMeet, eventNamedHangout, eventHangout, unknown };
enum class ConferenceCreateStatusCode { pending, success, failure, unknown };
enum class BirthdayType { birthday, anniversary, self, other, custom, unknown };
enum class WorkingLocationType { homeOffice, officeLocation, customLocation, unknown };
enum class GadgetDisplay { chip, icon, unknown };
enum class AutoDeclineMode { declineNone, declineAllConflictingInvitations, declineOnlyNewConflictingInvitations, unknown };
enum class ChatStatus { available, doNotDisturb, unknown };
enum class ReminderMethod { email, popup, unknown };
enum class EntryPointType { video, phone, sip, more, unknown };
enum class GoogleEventStatus { confirmed, tentative, cancelled, unknown };
enum class GoogleEventTransparency { opaque, transparent, unknown };
enum class GoogleEventVisibility { default_, public_, private_, confidential, unknown };
enum class GoogleEventType { default_, birthday, focusTime, fromGmail, outOfOffice, workingLocation, unknown };
enum class AccessRole { freeBusyReader, reader, writer, owner, unknown };

constexpr auto json_schema(json::tag<AttendeeResponseStatus>) {
  using enum AttendeeResponseStatus;
  return json::string_enum<AttendeeResponseStatus>(
             {{"needsAction", needsAction}, {"declined", declined}, {"tentative", tentative}, {"accepted", accepted},
              {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<NotificationMethod>) {
  using enum NotificationMethod;
  return json::string_enum<NotificationMethod>({{"email", email}, {"unknown", unknown}}).catch_all(unknown);
}
constexpr auto json_schema(json::tag<NotificationType>) {
  using enum NotificationType;
  return json::string_enum<NotificationType>({{"eventCreation", eventCreation},
                                              {"eventChange", eventChange},
                                              {"eventCancellation", eventCancellation},
                                              {"eventResponse", eventResponse},
                                              {"agenda", agenda},
                                              {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<ConferenceSolutionType>) {
  using enum ConferenceSolutionType;
  return json::string_enum<ConferenceSolutionType>({{"addOn", addOn},
                                                    {"hangoutsMeet", hangoutsMeet},
                                                    {"eventNamedHangout", eventNamedHangout},
                                                    {"eventHangout", eventHangout},
                                                    {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<ConferenceCreateStatusCode>) {
  using enum ConferenceCreateStatusCode;
  return json::string_enum<ConferenceCreateStatusCode>(
             {{"pending", pending}, {"success", success}, {"failure", failure}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<BirthdayType>) {
  using enum BirthdayType;
  return json::string_enum<BirthdayType>({{"birthday", birthday},
                                          {"anniversary", anniversary},
                                          {"self", self},
                                          {"other", other},
                                          {"custom", custom},
                                          {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<WorkingLocationType>) {
  using enum WorkingLocationType;
  return json::string_enum<WorkingLocationType>({{"homeOffice", homeOffice},
                                                 {"officeLocation", officeLocation},
                                                 {"customLocation", customLocation},
                                                 {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<GadgetDisplay>) {
  using enum GadgetDisplay;
  return json::string_enum<GadgetDisplay>({{"chip", chip}, {"icon", icon}, {"unknown", unknown}}).catch_all(unknown);
}
constexpr auto json_schema(json::tag<AutoDeclineMode>) {
  using enum AutoDeclineMode;
  return json::string_enum<AutoDeclineMode>({{"declineNone", declineNone},
                                             {"declineAllConflictingInvitations", declineAllConflictingInvitations},
                                             {"declineOnlyNewConflictingInvitations", declineOnlyNewConflictingInvitations},
                                             {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<ChatStatus>) {
  using enum ChatStatus;
  return json::string_enum<ChatStatus>({{"available", available}, {"doNotDisturb", doNotDisturb}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<ReminderMethod>) {
  using enum ReminderMethod;
  return json::string_enum<ReminderMethod>({{"email", email}, {"popup", popup}, {"unknown", unknown}}).catch_all(unknown);
}
constexpr auto json_schema(json::tag<EntryPointType>) {
  using enum EntryPointType;
  return json::string_enum<EntryPointType>(
             {{"video", video}, {"phone", phone}, {"sip", sip}, {"more", more}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<GoogleEventStatus>) {
  using enum GoogleEventStatus;
  return json::string_enum<GoogleEventStatus>(
             {{"confirmed", confirmed}, {"tentative", tentative}, {"cancelled", cancelled}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<GoogleEventTransparency>) {
  using enum GoogleEventTransparency;
  return json::string_enum<GoogleEventTransparency>({{"opaque", opaque}, {"transparent", transparent}, {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<GoogleEventVisibility>) {
  using enum GoogleEventVisibility;
  return json::string_enum<GoogleEventVisibility>({{"default", default_},
                                                   {"public", public_},
                                                   {"private", private_},
                                                   {"confidential", confidential},
                                                   {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<GoogleEventType>) {
  using enum GoogleEventType;
  return json::string_enum<GoogleEventType>({{"default", default_},
                                             {"birthday", birthday},
                                             {"focusTime", focusTime},
                                             {"fromGmail", fromGmail},
                                             {"outOfOffice", outOfOffice},
                                             {"workingLocation", workingLocation},
                                             {"unknown", unknown}})
      .catch_all(unknown);
}
constexpr auto json_schema(json::tag<AccessRole>) {
  using enum AccessRole;
  return json::string_enum<AccessRole>(
             {{"freeBusyReader", freeBusyReader}, {"reader", reader}, {"writer", writer}, {"owner", owner}, {"unknown", unknown}})
      .catch_all(unknown);
}

// ---- people, times, properties

struct Attendee {
  Text id;
  Text email;
  Text display_name;
  Flag organizer;
  Flag self;
  Flag resource;
  Flag optional;
  std::optional<AttendeeResponseStatus> response_status;
  Text comment;
  Int additional_guests;
  bool operator==(const Attendee&) const = default;
};
constexpr auto json_schema(json::tag<Attendee>) {
  using A = Attendee;
  return json::record<A>("Attendee", optional_field("id", &A::id), optional_field("email", &A::email),
                         optional_field("displayName", &A::display_name), optional_field("organizer", &A::organizer),
                         optional_field("self", &A::self), optional_field("resource", &A::resource),
                         optional_field("optional", &A::optional), optional_field("responseStatus", &A::response_status),
                         optional_field("comment", &A::comment), optional_field("additionalGuests", &A::additional_guests));
}

struct EventPerson {
  Text id;
  Text email;
  Text display_name;
  Flag self;
  bool operator==(const EventPerson&) const = default;
};
constexpr auto json_schema(json::tag<EventPerson>) {
  using P = EventPerson;
  return json::record<P>("EventPerson", optional_field("id", &P::id), optional_field("email", &P::email),
                         optional_field("displayName", &P::display_name), optional_field("self", &P::self));
}

struct EventDateTime {
  std::optional<json::Date> date;
  std::optional<json::OffsetDateTime> date_time;  // the offset as written
  Text time_zone;
  bool operator==(const EventDateTime&) const = default;
};
constexpr auto json_schema(json::tag<EventDateTime>) {
  using D = EventDateTime;
  return json::record<D>("EventDateTime", optional_field("date", &D::date), optional_field("dateTime", &D::date_time),
                         optional_field("timeZone", &D::time_zone));
}

struct ExtendedProperties {
  std::optional<TextMap> private_;
  std::optional<TextMap> shared;
  bool operator==(const ExtendedProperties&) const = default;
};
constexpr auto json_schema(json::tag<ExtendedProperties>) {
  using E = ExtendedProperties;
  return json::record<E>("ExtendedProperties", optional_field("private", &E::private_), optional_field("shared", &E::shared));
}

struct CalendarNotification {
  NotificationMethod method{};
  NotificationType type{};
  bool operator==(const CalendarNotification&) const = default;
};
constexpr auto json_schema(json::tag<CalendarNotification>) {
  using N = CalendarNotification;
  return json::record<N>("CalendarNotification", json::field("method", &N::method), json::field("type", &N::type));
}

struct Reminder {
  ReminderMethod method{};
  std::int32_t minutes = 0;
  bool operator==(const Reminder&) const = default;
};
constexpr auto json_schema(json::tag<Reminder>) {
  return json::record<Reminder>("Reminder", json::field("method", &Reminder::method),
                                json::field("minutes", &Reminder::minutes));
}

struct Reminders {
  Flag use_default;
  std::optional<std::vector<Reminder>> overrides;
  bool operator==(const Reminders&) const = default;
};
constexpr auto json_schema(json::tag<Reminders>) {
  using R = Reminders;
  return json::record<R>("Reminders", optional_field("useDefault", &R::use_default), optional_field("overrides", &R::overrides));
}

// ---- conference, source, birthday

struct ConferenceSolutionKey {
  ConferenceSolutionType type{};
  bool operator==(const ConferenceSolutionKey&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceSolutionKey>) {
  return json::record<ConferenceSolutionKey>("ConferenceSolutionKey", json::field("type", &ConferenceSolutionKey::type));
}

struct ConferenceSolution {
  std::optional<ConferenceSolutionKey> key;
  Text name;
  Text icon_uri;
  bool operator==(const ConferenceSolution&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceSolution>) {
  using S = ConferenceSolution;
  return json::record<S>("ConferenceSolution", optional_field("key", &S::key), optional_field("name", &S::name),
                         optional_field("iconUri", &S::icon_uri));
}

struct ConferenceCreateRequestStatus {
  ConferenceCreateStatusCode status_code{};
  bool operator==(const ConferenceCreateRequestStatus&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceCreateRequestStatus>) {
  return json::record<ConferenceCreateRequestStatus>(
      "ConferenceCreateRequestStatus", json::field("statusCode", &ConferenceCreateRequestStatus::status_code));
}

struct ConferenceCreateRequest {
  Text request_id;
  std::optional<ConferenceSolutionKey> conference_solution_key;
  std::optional<ConferenceCreateRequestStatus> status;
  bool operator==(const ConferenceCreateRequest&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceCreateRequest>) {
  using C = ConferenceCreateRequest;
  return json::record<C>("ConferenceCreateRequest", optional_field("requestId", &C::request_id),
                         optional_field("conferenceSolutionKey", &C::conference_solution_key),
                         optional_field("status", &C::status));
}

struct EntryPoint {
  EntryPointType entry_point_type{};
  std::string uri;
  Text label;
  Text pin;
  Text access_code;
  Text meeting_code;
  Text passcode;
  Text password;
  bool operator==(const EntryPoint&) const = default;
};
constexpr auto json_schema(json::tag<EntryPoint>) {
  using E = EntryPoint;
  return json::record<E>("EntryPoint", json::field("entryPointType", &E::entry_point_type), json::field("uri", &E::uri),
                         optional_field("label", &E::label), optional_field("pin", &E::pin),
                         optional_field("accessCode", &E::access_code), optional_field("meetingCode", &E::meeting_code),
                         optional_field("passcode", &E::passcode), optional_field("password", &E::password));
}

struct ConferenceData {
  Text conference_id;
  std::optional<ConferenceSolution> conference_solution;
  std::optional<std::vector<EntryPoint>> entry_points;
  std::optional<ConferenceCreateRequest> create_request;
  Text notes;
  Text signature;
  bool operator==(const ConferenceData&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceData>) {
  using C = ConferenceData;
  return json::record<C>("ConferenceData", optional_field("conferenceId", &C::conference_id),
                         optional_field("conferenceSolution", &C::conference_solution),
                         optional_field("entryPoints", &C::entry_points), optional_field("createRequest", &C::create_request),
                         optional_field("notes", &C::notes), optional_field("signature", &C::signature));
}

struct EventSource {
  std::string url;
  std::string title;
  bool operator==(const EventSource&) const = default;
};
constexpr auto json_schema(json::tag<EventSource>) {
  return json::record<EventSource>("EventSource", json::field("url", &EventSource::url),
                                   json::field("title", &EventSource::title));
}

struct BirthdayProperties {
  Text contact;
  std::optional<BirthdayType> type;
  Text custom_type_name;
  bool operator==(const BirthdayProperties&) const = default;
};
constexpr auto json_schema(json::tag<BirthdayProperties>) {
  using B = BirthdayProperties;
  return json::record<B>("BirthdayProperties", optional_field("contact", &B::contact), optional_field("type", &B::type),
                         optional_field("customTypeName", &B::custom_type_name));
}

// ---- gadget, working location, out of office, focus time, attachments

struct Gadget {
  Text type;
  Text title;
  Text link;
  Text icon_link;
  Int width;
  Int height;
  std::optional<GadgetDisplay> display;
  std::optional<TextMap> preferences;
  bool operator==(const Gadget&) const = default;
};
constexpr auto json_schema(json::tag<Gadget>) {
  using G = Gadget;
  return json::record<G>("Gadget", optional_field("type", &G::type), optional_field("title", &G::title),
                         optional_field("link", &G::link), optional_field("iconLink", &G::icon_link),
                         optional_field("width", &G::width), optional_field("height", &G::height),
                         optional_field("display", &G::display), optional_field("preferences", &G::preferences));
}

struct CustomLocation {
  Text label;
  bool operator==(const CustomLocation&) const = default;
};
constexpr auto json_schema(json::tag<CustomLocation>) {
  return json::record<CustomLocation>("CustomLocation", optional_field("label", &CustomLocation::label));
}

struct OfficeLocation {
  Text building_id;
  Text floor_id;
  Text floor_section_id;
  Text desk_id;
  Text label;
  bool operator==(const OfficeLocation&) const = default;
};
constexpr auto json_schema(json::tag<OfficeLocation>) {
  using O = OfficeLocation;
  return json::record<O>("OfficeLocation", optional_field("buildingId", &O::building_id),
                         optional_field("floorId", &O::floor_id), optional_field("floorSectionId", &O::floor_section_id),
                         optional_field("deskId", &O::desk_id), optional_field("label", &O::label));
}

struct WorkingLocationProperties {
  std::optional<WorkingLocationType> type;
  std::optional<nlohmann::json> home_office;  // any JSON value, written back unchanged
  std::optional<CustomLocation> custom_location;
  std::optional<OfficeLocation> office_location;
  bool operator==(const WorkingLocationProperties&) const = default;
};
constexpr auto json_schema(json::tag<WorkingLocationProperties>) {
  using W = WorkingLocationProperties;
  return json::record<W>("WorkingLocationProperties", optional_field("type", &W::type),
                         optional_field("homeOffice", &W::home_office), optional_field("customLocation", &W::custom_location),
                         optional_field("officeLocation", &W::office_location));
}

struct OutOfOfficeProperties {
  std::optional<AutoDeclineMode> auto_decline_mode;
  Text decline_message;
  bool operator==(const OutOfOfficeProperties&) const = default;
};
constexpr auto json_schema(json::tag<OutOfOfficeProperties>) {
  using O = OutOfOfficeProperties;
  return json::record<O>("OutOfOfficeProperties", optional_field("autoDeclineMode", &O::auto_decline_mode),
                         optional_field("declineMessage", &O::decline_message));
}

struct FocusTimeProperties {
  std::optional<AutoDeclineMode> auto_decline_mode;
  Text decline_message;
  std::optional<ChatStatus> chat_status;
  bool operator==(const FocusTimeProperties&) const = default;
};
constexpr auto json_schema(json::tag<FocusTimeProperties>) {
  using F = FocusTimeProperties;
  return json::record<F>("FocusTimeProperties", optional_field("autoDeclineMode", &F::auto_decline_mode),
                         optional_field("declineMessage", &F::decline_message), optional_field("chatStatus", &F::chat_status));
}

struct EventAttachment {
  Text file_url;
  Text title;
  Text mime_type;
  Text icon_link;
  Text file_id;
  bool operator==(const EventAttachment&) const = default;
};
constexpr auto json_schema(json::tag<EventAttachment>) {
  using A = EventAttachment;
  return json::record<A>("EventAttachment", optional_field("fileUrl", &A::file_url), optional_field("title", &A::title),
                         optional_field("mimeType", &A::mime_type), optional_field("iconLink", &A::icon_link),
                         optional_field("fileId", &A::file_id));
}

// ---- the event

struct Event {
  std::string id;
  Text kind;
  Text etag;
  std::optional<GoogleEventStatus> status;
  Text html_link;
  std::optional<json::UtcDateTime> created;
  std::optional<json::UtcDateTime> updated;
  Text summary;
  Text description;
  Text location;
  Text color_id;
  std::optional<EventPerson> creator;
  std::optional<EventPerson> organizer;
  std::optional<EventDateTime> start;
  std::optional<EventDateTime> end;
  Flag end_time_unspecified;
  std::optional<std::vector<std::string>> recurrence;
  Text recurring_event_id;
  std::optional<EventDateTime> original_start_time;
  std::optional<GoogleEventTransparency> transparency;
  std::optional<GoogleEventVisibility> visibility;
  Text i_cal_uid;
  Int sequence;
  std::optional<std::vector<Attendee>> attendees;
  Flag attendees_omitted;
  std::optional<ExtendedProperties> extended_properties;
  Text hangout_link;
  std::optional<ConferenceData> conference_data;
  std::optional<Gadget> gadget;
  Flag anyone_can_add_self;
  Flag guests_can_invite_others;
  Flag guests_can_modify;
  Flag guests_can_see_other_guests;
  Flag private_copy;
  Flag locked;
  std::optional<Reminders> reminders;
  std::optional<EventSource> source;
  std::optional<WorkingLocationProperties> working_location_properties;
  std::optional<OutOfOfficeProperties> out_of_office_properties;
  std::optional<FocusTimeProperties> focus_time_properties;
  std::optional<std::vector<EventAttachment>> attachments;
  std::optional<BirthdayProperties> birthday_properties;
  std::optional<GoogleEventType> event_type;
  bool operator==(const Event&) const = default;
};
constexpr auto json_schema(json::tag<Event>) {
  using E = Event;
  return json::record<E>(
      "Event", json::field("id", &E::id), optional_field("kind", &E::kind), optional_field("etag", &E::etag),
      optional_field("status", &E::status), optional_field("htmlLink", &E::html_link),
      optional_field("created", &E::created), optional_field("updated", &E::updated),
      optional_field("summary", &E::summary), optional_field("description", &E::description),
      optional_field("location", &E::location), optional_field("colorId", &E::color_id),
      optional_field("creator", &E::creator), optional_field("organizer", &E::organizer),
      optional_field("start", &E::start), optional_field("end", &E::end),
      optional_field("endTimeUnspecified", &E::end_time_unspecified), optional_field("recurrence", &E::recurrence),
      optional_field("recurringEventId", &E::recurring_event_id),
      optional_field("originalStartTime", &E::original_start_time), optional_field("transparency", &E::transparency),
      optional_field("visibility", &E::visibility), optional_field("iCalUID", &E::i_cal_uid),
      optional_field("sequence", &E::sequence), optional_field("attendees", &E::attendees),
      optional_field("attendeesOmitted", &E::attendees_omitted),
      optional_field("extendedProperties", &E::extended_properties), optional_field("hangoutLink", &E::hangout_link),
      optional_field("conferenceData", &E::conference_data), optional_field("gadget", &E::gadget),
      optional_field("anyoneCanAddSelf", &E::anyone_can_add_self),
      optional_field("guestsCanInviteOthers", &E::guests_can_invite_others),
      optional_field("guestsCanModify", &E::guests_can_modify),
      optional_field("guestsCanSeeOtherGuests", &E::guests_can_see_other_guests),
      optional_field("privateCopy", &E::private_copy), optional_field("locked", &E::locked),
      optional_field("reminders", &E::reminders), optional_field("source", &E::source),
      optional_field("workingLocationProperties", &E::working_location_properties),
      optional_field("outOfOfficeProperties", &E::out_of_office_properties),
      optional_field("focusTimeProperties", &E::focus_time_properties), optional_field("attachments", &E::attachments),
      optional_field("birthdayProperties", &E::birthday_properties), optional_field("eventType", &E::event_type));
}

struct ListEventsResponse {
  Text kind;
  Text etag;
  Text summary;
  Text description;
  Text time_zone;
  std::optional<AccessRole> access_role;
  std::optional<std::vector<Reminder>> default_reminders;
  std::optional<json::UtcDateTime> updated;
  Text next_page_token;
  Text next_sync_token;
  std::vector<Event> items;  // absent: none; null is refused
  bool operator==(const ListEventsResponse&) const = default;
};
constexpr auto json_schema(json::tag<ListEventsResponse>) {
  using L = ListEventsResponse;
  return json::record<L>("ListEventsResponse", optional_field("kind", &L::kind), optional_field("etag", &L::etag),
                         optional_field("summary", &L::summary), optional_field("description", &L::description),
                         optional_field("timeZone", &L::time_zone), optional_field("accessRole", &L::access_role),
                         optional_field("defaultReminders", &L::default_reminders), optional_field("updated", &L::updated),
                         optional_field("nextPageToken", &L::next_page_token),
                         optional_field("nextSyncToken", &L::next_sync_token), optional_field("items", &L::items));
}

// ---- the calendar list

struct NotificationSettings {
  std::optional<std::vector<CalendarNotification>> notifications;
  bool operator==(const NotificationSettings&) const = default;
};
constexpr auto json_schema(json::tag<NotificationSettings>) {
  return json::record<NotificationSettings>("NotificationSettings",
                                            optional_field("notifications", &NotificationSettings::notifications));
}

struct ConferenceProperties {
  std::optional<std::vector<ConferenceSolutionType>> allowed_conference_solution_types;
  bool operator==(const ConferenceProperties&) const = default;
};
constexpr auto json_schema(json::tag<ConferenceProperties>) {
  return json::record<ConferenceProperties>(
      "ConferenceProperties",
      optional_field("allowedConferenceSolutionTypes", &ConferenceProperties::allowed_conference_solution_types));
}

struct CalendarListEntry {
  std::string id;
  Text kind;
  Text etag;
  Text summary;
  Text description;
  Text location;
  Text time_zone;
  Text summary_override;
  Text color_id;
  Text background_color;
  Text foreground_color;
  Flag hidden;
  Flag selected;
  Flag primary;
  Flag deleted;
  std::optional<AccessRole> access_role;
  Text data_owner;
  std::optional<std::vector<Reminder>> default_reminders;
  std::optional<NotificationSettings> notification_settings;
  std::optional<ConferenceProperties> conference_properties;
  Flag auto_accept_invitations;
  bool operator==(const CalendarListEntry&) const = default;
};
constexpr auto json_schema(json::tag<CalendarListEntry>) {
  using C = CalendarListEntry;
  return json::record<C>(
      "CalendarListEntry", json::field("id", &C::id), optional_field("kind", &C::kind), optional_field("etag", &C::etag),
      optional_field("summary", &C::summary), optional_field("description", &C::description),
      optional_field("location", &C::location), optional_field("timeZone", &C::time_zone),
      optional_field("summaryOverride", &C::summary_override), optional_field("colorId", &C::color_id),
      optional_field("backgroundColor", &C::background_color), optional_field("foregroundColor", &C::foreground_color),
      optional_field("hidden", &C::hidden), optional_field("selected", &C::selected),
      optional_field("primary", &C::primary), optional_field("deleted", &C::deleted),
      optional_field("accessRole", &C::access_role), optional_field("dataOwner", &C::data_owner),
      optional_field("defaultReminders", &C::default_reminders),
      optional_field("notificationSettings", &C::notification_settings),
      optional_field("conferenceProperties", &C::conference_properties),
      optional_field("autoAcceptInvitations", &C::auto_accept_invitations));
}

struct ListCalendarsResponse {
  Text kind;
  Text etag;
  Text next_page_token;
  Text next_sync_token;
  std::vector<CalendarListEntry> items;  // absent: none; null is refused
  bool operator==(const ListCalendarsResponse&) const = default;
};
constexpr auto json_schema(json::tag<ListCalendarsResponse>) {
  using L = ListCalendarsResponse;
  return json::record<L>("ListCalendarsResponse", optional_field("kind", &L::kind), optional_field("etag", &L::etag),
                         optional_field("nextPageToken", &L::next_page_token),
                         optional_field("nextSyncToken", &L::next_sync_token), optional_field("items", &L::items));
}

}  // namespace api_client::google
