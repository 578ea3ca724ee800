#include "calendar/event_mapping.hpp"

#include <json/write.hpp>

#include "calendar/meeting_link.hpp"
#include "raw_text.hpp"
#include "calendar/provider_datetime.hpp"

namespace calendar {

namespace ci = calendar_interface;
namespace google = api_client::google;
namespace outlook = api_client::outlook;

namespace {

// A Google start or end: a date as that day's midnight "+00:00" (even beside a dateTime), else the
// dateTime with its own offset ("+00:00" for UTC), else nothing.
std::string google_time(const std::optional<google::EventDateTime>& value) {
  if (!value) return {};
  if (value->date) return json::format_date(*value->date) + "T00:00:00+00:00";
  if (value->date_time) return json::format_date_time(value->date_time->utc, value->date_time->offset_seconds, "+00:00");
  return {};
}

std::optional<std::string> link_in(const std::optional<std::string>& text) {
  return text ? extract_meeting_link(*text) : std::nullopt;
}

std::optional<std::string> google_meeting_link(const google::Event& event) {
  if (event.hangout_link) return event.hangout_link;
  if (event.conference_data && event.conference_data->entry_points)
    for (const auto& entry : *event.conference_data->entry_points)
      if (entry.entry_point_type == google::EntryPointType::video) return entry.uri;
  if (auto found = link_in(event.location)) return found;
  return link_in(event.description);
}

std::optional<std::string> outlook_meeting_link(const outlook::Event& event) {
  if (event.online_meeting_url) return event.online_meeting_url;
  if (event.online_meeting && event.online_meeting->join_url) return event.online_meeting->join_url;
  if (event.location)
    if (auto found = link_in(event.location->display_name)) return found;
  return event.body ? link_in(event.body->content) : std::nullopt;
}

ci::EventStatus google_status(const std::optional<google::GoogleEventStatus>& status) {
  if (status == google::GoogleEventStatus::cancelled) return ci::EventStatus::cancelled;
  if (status == google::GoogleEventStatus::tentative) return ci::EventStatus::tentative;
  return ci::EventStatus::confirmed;
}

}  // namespace

std::vector<ci::EventAttendee> map_google_attendees(const std::vector<google::Attendee>& attendees) {
  std::vector<ci::EventAttendee> out;
  out.reserve(attendees.size());
  for (const auto& a : attendees) {
    ci::EventAttendee mapped{.name = a.display_name, .email = a.email, .is_current_user = a.self.value_or(false)};
    using R = google::AttendeeResponseStatus;
    switch (a.response_status.value_or(R::needsAction)) {
      case R::accepted: mapped.status = ci::AttendeeStatus::accepted; break;
      case R::tentative: mapped.status = ci::AttendeeStatus::tentative; break;
      case R::declined: mapped.status = ci::AttendeeStatus::declined; break;
      default: mapped.status = ci::AttendeeStatus::pending;
    }
    mapped.role = a.resource.value_or(false)    ? ci::AttendeeRole::nonparticipant
                  : a.organizer.value_or(false) ? ci::AttendeeRole::chair
                  : a.optional.value_or(false)  ? ci::AttendeeRole::optional
                                                : ci::AttendeeRole::required;
    out.push_back(std::move(mapped));
  }
  return out;
}

std::vector<ci::EventAttendee> map_outlook_attendees(const std::vector<outlook::Attendee>& attendees) {
  std::vector<ci::EventAttendee> out;
  out.reserve(attendees.size());
  for (const auto& a : attendees) {
    ci::EventAttendee mapped;
    if (a.email_address) {
      mapped.name = a.email_address->name;
      mapped.email = a.email_address->address;
    }
    using R = outlook::ResponseType;
    const auto response = a.status ? a.status->response.value_or(R::none) : R::none;
    switch (response) {
      case R::organizer:
      case R::accepted: mapped.status = ci::AttendeeStatus::accepted; break;
      case R::tentativelyAccepted: mapped.status = ci::AttendeeStatus::tentative; break;
      case R::declined: mapped.status = ci::AttendeeStatus::declined; break;
      default: mapped.status = ci::AttendeeStatus::pending;
    }
    mapped.role = a.type == outlook::AttendeeType::resource   ? ci::AttendeeRole::nonparticipant
                  : a.type == outlook::AttendeeType::optional ? ci::AttendeeRole::optional
                                                              : ci::AttendeeRole::required;
    out.push_back(std::move(mapped));
  }
  return out;
}

ci::CalendarEvent map_google_event(google::Event event, const std::string& calendar_id) {
  ci::CalendarEvent out;
  out.provider = ci::CalendarProviderType::google;
  out.raw = detail::raw_text(event);
  out.meeting_link = google_meeting_link(event);
  out.started_at = google_time(event.start);
  out.ended_at = google_time(event.end);
  if (event.start) {
    out.timezone = event.start->time_zone;
    out.is_all_day = !event.start->date_time && event.start->date;
  }
  out.status = google_status(event.status);
  if (event.organizer)
    out.organizer = ci::EventPerson{event.organizer->display_name, event.organizer->email, event.organizer->self.value_or(false)};
  if (event.attendees) out.attendees = map_google_attendees(*event.attendees);
  out.has_recurrence_rules = event.recurring_event_id || (event.recurrence && !event.recurrence->empty());
  out.id = std::move(event.id);
  out.calendar_id = calendar_id;
  out.external_id = std::move(event.i_cal_uid).value_or("");
  out.title = std::move(event.summary).value_or("");
  out.description = std::move(event.description);
  out.location = std::move(event.location);
  out.url = std::move(event.html_link);
  out.recurring_event_id = std::move(event.recurring_event_id);
  return out;
}

ci::CalendarEvent map_outlook_event(outlook::Event event, const std::string& calendar_id) {
  ci::CalendarEvent out;
  out.provider = ci::CalendarProviderType::outlook;
  out.raw = detail::raw_text(event);
  out.meeting_link = outlook_meeting_link(event);
  out.is_all_day = event.is_all_day.value_or(false);
  if (event.start) {
    out.started_at = normalize_provider_datetime(*event.start, out.is_all_day);
    out.timezone = event.start->time_zone;
  }
  if (event.end) out.ended_at = normalize_provider_datetime(*event.end, out.is_all_day);
  out.status = event.is_cancelled.value_or(false)           ? ci::EventStatus::cancelled
               : event.show_as == outlook::ShowAs::tentative ? ci::EventStatus::tentative
                                                             : ci::EventStatus::confirmed;
  if (event.organizer) {
    ci::EventPerson organizer{.is_current_user = event.is_organizer.value_or(false)};
    if (event.organizer->email_address) {
      organizer.name = event.organizer->email_address->name;
      organizer.email = event.organizer->email_address->address;
    }
    out.organizer = std::move(organizer);
  }
  if (event.attendees) out.attendees = map_outlook_attendees(*event.attendees);
  out.has_recurrence_rules = event.recurrence.has_value() || event.series_master_id.has_value();
  out.id = std::move(event.id);
  out.calendar_id = calendar_id;
  out.external_id = std::move(event.i_cal_uid).value_or("");
  out.title = std::move(event.subject).value_or("");
  if (event.body) out.description = std::move(event.body->content);
  if (event.location) out.location = std::move(event.location->display_name);
  out.url = std::move(event.web_link);
  out.recurring_event_id = std::move(event.series_master_id);
  return out;
}

std::vector<ci::CalendarEvent> map_google_events(std::vector<google::Event> events, const std::string& calendar_id) {
  std::vector<ci::CalendarEvent> out;
  out.reserve(events.size());
  for (auto& event : events) out.push_back(map_google_event(std::move(event), calendar_id));
  return out;
}

std::vector<ci::CalendarEvent> map_outlook_events(std::vector<outlook::Event> events, const std::string& calendar_id) {
  std::vector<ci::CalendarEvent> out;
  out.reserve(events.size());
  for (auto& event : events) out.push_back(map_outlook_event(std::move(event), calendar_id));
  return out;
}

}  // namespace calendar
