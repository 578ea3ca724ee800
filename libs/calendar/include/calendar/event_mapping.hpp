#pragma once
// Google and Microsoft Graph events (as the cloud API passes them through) as provider-neutral
// `CalendarEvent`s: one per record, in order, none left out (cancelled, untitled or unstarted events
// too). `raw` is the provider record written back as JSON text.
#include <string>
#include <vector>

#include <api-client/google.hpp>
#include <api-client/outlook.hpp>
#include <calendar-interface/records.hpp>

namespace calendar {

calendar_interface::CalendarEvent map_google_event(api_client::google::Event event, const std::string& calendar_id);
calendar_interface::CalendarEvent map_outlook_event(api_client::outlook::Event event, const std::string& calendar_id);
std::vector<calendar_interface::CalendarEvent> map_google_events(std::vector<api_client::google::Event> events,
                                                                 const std::string& calendar_id);
std::vector<calendar_interface::CalendarEvent> map_outlook_events(std::vector<api_client::outlook::Event> events,
                                                                  const std::string& calendar_id);

// Attendees: status from the answer (no answer is "pending"), role from the provider's flags or type.
std::vector<calendar_interface::EventAttendee> map_google_attendees(const std::vector<api_client::google::Attendee>& attendees);
std::vector<calendar_interface::EventAttendee> map_outlook_attendees(const std::vector<api_client::outlook::Attendee>& attendees);

}  // namespace calendar
